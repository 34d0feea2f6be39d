// A power cut at every durable step of a sale's export: the record made at the first load,
// appended to, cut back and rewritten. After the restart the sale's note is in the legacy
// source once and whole, and the sale is marked exported.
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
        EXPECT_EQ(legacyRows(QStringLiteral(
                      "SELECT V.NRO_NOTA, (SELECT COUNT(*) FROM VENDITEM I WHERE I.CONTROLE = V.CONTROLE), "
                      "(SELECT COUNT(*) FROM DADOSVENDA D WHERE D.NUMCTRL = V.CONTROLE) FROM VENDDEVO V "
                      "ORDER BY V.NRO_NOTA")),
                  notes);
        EXPECT_EQ(legacyRows(QStringLiteral(
                      "SELECT (SELECT COUNT(*) FROM VENDITEM WHERE CONTROLE NOT IN (SELECT CONTROLE FROM "
                      "VENDDEVO)) + (SELECT COUNT(*) FROM DADOSVENDA WHERE NUMCTRL NOT IN (SELECT CONTROLE "
                      "FROM VENDDEVO))")),
                  QStringList({QStringLiteral("0")}))
            << "lines of a note without its header";
    }

    // A new sale, exported by a pass that the power cut stops at step `crashAt` (0: a pass that
    // completes, then the cut), then by a restarted export until it is marked and settled.
    // Returns the durable steps of the pass that was cut, with their log.
    int exportThroughAPowerCut(const std::function<void()> &arrange, int crashAt, const QList<int> &leftOpen,
                               QStringList &log)
    {
        const int id = addSale({.code = QStringLiteral("CX01%1").arg(++m_sales, 6, 10, QLatin1Char('0'))});
        arrange();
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

        startModule(QStringLiteral("banco"));
        for (int passes = 0;
             passes < 5 && (exported(id) != QStringLiteral("S") || openInRecord().contains(id)); ++passes)
            pass();
        pass(); // and nothing is written again
        EXPECT_EQ(exported(id), QStringLiteral("S"));
        EXPECT_EQ(openInRecord(), leftOpen);
        expectEveryNoteOnceAndWhole();
        EXPECT_TRUE(reports.isEmpty()) << reports.join(u'\n').toStdString();
        return steps;
    }

    int m_sales = 0;
};

TEST_F(PowerLossTest, aPowerCutAtEveryStepOfASalesExport_leavesItsNoteOnceAndWhole_andTheSaleMarked)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QList<int> leftOpen; // entries the record keeps open whatever happens
    };
    const QList<Case> cases = {
        {"firstSaleMakesTheRecord", [&] { QFile::remove(record()); }, {}},
        {"saleAppendedToTheRecord", [] {}, {}}, // the record that the sales before left
        {"recordCutBack", [&] { writeGrownRecord({}); }, {}},
        // A mark that never comes (no such sale): its entry stays open through the rewrite.
        {"recordRewritten", [&] { writeGrownRecord("C 900001 1 000000\n"); }, {900001}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList log;
        const int steps = exportThroughAPowerCut(c.arrange, 0, c.leftOpen, log);
        const QStringList counted = log;
        for (int crashAt = 1; crashAt <= steps; ++crashAt) {
            SCOPED_TRACE(QStringLiteral("power cut at step %1 of %2, instead of: %3")
                             .arg(crashAt)
                             .arg(steps)
                             .arg(counted.value(crashAt - 1))
                             .toStdString());
            exportThroughAPowerCut(c.arrange, crashAt, c.leftOpen, log);
        }
        QStringList operations;
        for (const QString &line : counted) operations << line.section(u' ', 0, 0);
        std::cout << "[ crash points ] " << c.name << ": " << steps << " ("
                  << operations.join(u' ').toStdString() << ")\n";
        RecordProperty(c.name, steps);
        EXPECT_GE(steps, 3) << "a beginning appended and synced, a settling appended";
        if (HasFailure()) return;
    }
}

} // namespace
