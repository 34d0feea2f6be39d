// A power cut at every durable step of a sale's export: the record made at the first load,
// appended to, cut back and rewritten; the sale's mark written, or not yet when the power
// goes. After the restart the sale's note is in the legacy source once and whole, and the sale
// is marked exported.
#include "ExportFixture.h"
#include "ExportJournal.h"
#include "PowerLossFileSystem.h"

#include <QFile>

#include <iostream>

using namespace prjtray;
using testsupport::FileSystemInUse;
using testsupport::PowerLossFileSystem;
using testsupport::SimulatedCrash;

namespace {

class PowerLossTest : public ExportFixture {
protected:
    struct Case {
        const char *name;
        std::function<void()> arrange; // the record that the process stopped by the cut starts on
        QList<int> leftOpen;           // entries the record keeps open whatever happens
    };

    QString record() const { return folder.file(QStringLiteral("prjTray.export")); }

    // The record as a restarted export reads it.
    QList<int> openInRecord() const
    {
        QMap<int, ExportJournal::Entry> open;
        ExportJournal::parse(folder.readFile(QStringLiteral("prjTray.export")), open);
        return open.keys();
    }

    // Sales settled long ago, past the size at which the record is cut back or rewritten.
    void writeGrownRecord(const QByteArray &stillOpen)
    {
        QByteArray text = "prjTray-export 2\n";
        for (int id = 800000; text.size() < ExportJournal::compactBytes; ++id)
            text += "P " + QByteArray::number(id) + " 1 000000\nD " + QByteArray::number(id) + '\n';
        folder.writeFile(QStringLiteral("prjTray.export"), text + stillOpen);
    }

    // Every sale added so far: one note each, with its 3 items and 2 payments, and no line of
    // a note left behind without its header.
    void expectEveryNoteOnceAndWhole()
    {
        QStringList notes;
        for (int n = 1; n <= m_sales; ++n) notes << QStringLiteral("%1|3|2").arg(n, 6, 10, QLatin1Char('0'));
        EXPECT_EQ(
            legacyRows(QStringLiteral(
                           "SELECT V.NRO_NOTA, (SELECT COUNT(*) FROM VENDITEM I WHERE I.CONTROLE = "
                           "V.CONTROLE), (SELECT COUNT(*) FROM DADOSVENDA D WHERE D.NUMCTRL = V.CONTROLE) "
                           "FROM VENDDEVO V ORDER BY V.NRO_NOTA"))
                .join(u' ')
                .toStdString(),
            notes.join(u' ').toStdString())
            << "note|items|payments";
        EXPECT_EQ(
            legacyRows(
                QStringLiteral(
                    "SELECT (SELECT COUNT(*) FROM VENDITEM WHERE CONTROLE NOT IN (SELECT CONTROLE FROM "
                    "VENDDEVO)) + (SELECT COUNT(*) FROM DADOSVENDA WHERE NUMCTRL NOT IN (SELECT CONTROLE "
                    "FROM VENDDEVO))"))
                .join(u' ')
                .toStdString(),
            "0")
            << "lines of a note without its header";
    }

    // The sale's mark refused until the restart: the power goes after the note's commit and
    // before its mark, when only the record knows that the note was written.
    void holdMarks(bool held)
    {
        if (held)
            exec(QStringLiteral("CREATE TRIGGER banco.sem_marca BEFORE UPDATE ON banco.vendas FOR EACH ROW "
                                "BEGIN IF NEW.EXPORTADO = 'S' AND OLD.EXPORTADO <> 'S' THEN SIGNAL SQLSTATE "
                                "'45000' SET MESSAGE_TEXT = 'sem marca'; END IF; END"));
        else
            exec(QStringLiteral("DROP TRIGGER IF EXISTS banco.sem_marca"));
    }

    // A new sale, exported by a pass that the power cut stops at step `crashAt` (0: a pass that
    // completes, then the cut), then by a restarted export until it is marked and settled.
    // Returns the durable steps of the pass that was cut, with their log.
    int exportThroughAPowerCut(const Case &c, bool markLate, int crashAt, QStringList &log)
    {
        const int id = addSale({.code = QStringLiteral("CX01%1").arg(++m_sales, 6, 10, QLatin1Char('0'))});
        c.arrange();
        holdMarks(markLate);
        startModule(QStringLiteral("banco")); // a process started on the record as it is
        PowerLossFileSystem disk;
        disk.watch(folder.path());
        disk.arm();
        disk.crashAt(crashAt);
        bool crashed = false;
        try {
            FileSystemInUse use(disk);
            pass();
        } catch (const SimulatedCrash &) {
            crashed = true;
            // A dead process: its connections go, and their transactions roll back.
            exporter.reset();
            module.reset();
        }
        EXPECT_EQ(crashed, crashAt != 0);
        const int steps = disk.steps();
        log = disk.stepLog();
        disk.powerCut();

        holdMarks(false);
        startModule(QStringLiteral("banco"));
        for (int passes = 0;
             passes < 5 && (exported(id) != QStringLiteral("S") || openInRecord().contains(id)); ++passes)
            pass();
        pass(); // and nothing is written again
        EXPECT_EQ(exported(id), QStringLiteral("S"));
        EXPECT_EQ(openInRecord(), c.leftOpen);
        expectEveryNoteOnceAndWhole();
        EXPECT_TRUE(reports.isEmpty()) << reports.join(u'\n').toStdString();
        return steps;
    }

    int m_sales = 0;
};

TEST_F(PowerLossTest, aPowerCutAtEveryStepOfASalesExport_leavesItsNoteOnceAndWhole_andTheSaleMarked)
{
    const QList<Case> cases = {
        {"firstSaleMakesTheRecord", [&] { QFile::remove(record()); }, {}},
        {"saleAppendedToTheRecord", [] {}, {}}, // the record that the sales before left
        {"recordCutBack", [&] { writeGrownRecord({}); }, {}},
        // A mark that never comes (no such sale): its entry stays open through the rewrite.
        {"recordRewritten", [&] { writeGrownRecord("C 900001 1 000000\n"); }, {900001}},
    };
    for (const Case &c : cases) {
        for (const bool markLate : {false, true}) {
            const std::string name = std::string(c.name) + (markLate ? "_markNotYetWritten" : "");
            SCOPED_TRACE(name);
            QStringList counted;
            const int steps = exportThroughAPowerCut(c, markLate, 0, counted);
            for (int crashAt = 1; crashAt <= steps; ++crashAt) {
                SCOPED_TRACE(QStringLiteral("power cut at step %1 of %2, instead of: %3")
                                 .arg(crashAt)
                                 .arg(steps)
                                 .arg(counted.value(crashAt - 1))
                                 .toStdString());
                QStringList log;
                exportThroughAPowerCut(c, markLate, crashAt, log);
            }
            QStringList operations;
            for (const QString &line : std::as_const(counted)) operations << line.section(u' ', 0, 0);
            std::cout << "[ crash points ] " << name << ": " << steps << " ("
                      << operations.join(u' ').toStdString() << ")\n";
            RecordProperty(name, steps);
            EXPECT_GE(steps, 2) << "a beginning appended and synced";
            if (HasFailure()) return;
        }
    }
}

} // namespace
