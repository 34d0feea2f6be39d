// The legacy source out (no data source, no file, no tables, locked by another program, or
// there but not writable): no number is used up, the outage is reported once when it starts
// and once when it ends, the waits are bounded, and no note is left half written or written
// twice.

#include "ExportFixture.h"
#include "Log.h"
#include "ObeyFileModes.h"

#include <QElapsedTimer>
#include <QFile>

using testsupport::LegacyFixture;

namespace {

class LegacyOutageTest : public ExportFixture {
protected:
    // Gives an empty list when nothing matches, so comparing with an empty list means that no such
    // report was made.
    QStringList reportsStartingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &r : reports)
            if (r.startsWith(prefix)) found << r;
        return found;
    }
    // Measures real time, whereas `now` is moved by hand. Intervals between tries are thus skipped
    // for free, and what is measured is the time a pass truly spends waiting for a lock.
    qint64 timedPass()
    {
        QElapsedTimer timer;
        timer.start();
        pass();
        return timer.elapsed();
    }
    // Compares whole tables, not just the rows of `controle`, so a second note or a remnant under
    // another number fails too. It fits tests with a single sale. The expected rows read like
    // "1001|3" for the items and "1001|2" for the payments.
    void expectCompleteNoteOnce(int id, const QString &controle)
    {
        EXPECT_EQ(exported(id), QStringLiteral("S"));
        EXPECT_EQ(legacyRows(QStringLiteral("SELECT CONTROLE FROM VENDDEVO")), QStringList({controle}));
        EXPECT_EQ(legacyRows(QStringLiteral("SELECT CONTROLE, COUNT(*) FROM VENDITEM GROUP BY CONTROLE")),
                  QStringList({controle + QStringLiteral("|3")}));
        EXPECT_EQ(legacyRows(QStringLiteral("SELECT NUMCTRL, COUNT(*) FROM DADOSVENDA GROUP BY NUMCTRL")),
                  QStringList({controle + QStringLiteral("|2")}));
    }
};

// A way to lose the source and the way back. `bringBack` must restore it fully, because the cases
// run one after another on the same fixture.
struct Unavailable {
    const char *name;
    std::function<void(LegacyFixture &)> takeAway;
    std::function<void(LegacyFixture &)> bringBack;
};

} // namespace

TEST_F(LegacyOutageTest, aSourceThatIsNotThere_drawsNoNumber_isReportedOnceAtEachEnd_andTheSalesGoAtItsReturn)
{
    const QString file = legacy->databaseFile();
    QList<Unavailable> cases = {
        {"data source missing", [](LegacyFixture &l) { l.setDataSourcePresent(false); },
         [](LegacyFixture &l) { l.setDataSourcePresent(true); }},
        {"tables removed", [](LegacyFixture &l) { l.setTablesPresent(false); },
         [](LegacyFixture &l) { l.setTablesPresent(true); }},
    };
    if (legacy->isSqlite()) {
        // Just SQLite has this case: the file is there and opens, but holds no tables. The empty
        // file must be closed and deleted before the tables return, or it would stand where the
        // real one belongs.
        cases.append({"tables missing", // an empty file in its place, as a driver that creates it would leave
                      [&](LegacyFixture &l) {
                          l.setTablesPresent(false);
                          l.direct();
                      },
                      [&](LegacyFixture &l) {
                          l.direct().close();
                          QFile::remove(file);
                          l.setTablesPresent(true);
                      }});
    } else {
        cases.append({"login refused", [](LegacyFixture &l) { l.setLoginRefused(true); },
                      [](LegacyFixture &l) { l.setLoginRefused(false); }});
    }
    int sale = 0;
    for (const Unavailable &c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // Taken per case, since each case before it has exported a sale and moved the counter on
        // by one.
        const QString before = counter();
        // The running digit gives every case its own note number: 000001, 000002 and so on.
        const int id = addSale({.code = QStringLiteral("CX0100000%1").arg(++sale)});
        c.takeAway(*legacy);
        module->respellLegacy(); // the driver manager's look-ups of the earlier tests are not kept
        pass();
        // The second pass finds the source still out and must add no report, so one is expected
        // below.
        pass();
        EXPECT_EQ(counter(), before) << "no number is used up";
        EXPECT_EQ(exported(id), QStringLiteral("N"));
        ASSERT_EQ(reports.size(), 1) << reports.join(u'\n').toStdString();
        EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Erro ao Conectar MIRSOL -->")))
            << reports[0].toStdString();
        EXPECT_TRUE(exporter->legacyDownSince().isValid());
        // The name is wrapped in QByteArray so that the text is compared and not two pointers.
        if (legacy->isSqlite() && QByteArray(c.name) == "tables removed") {
            EXPECT_FALSE(QFile::exists(file)) << "the driver must not create an empty file";
        }

        c.bringBack(*legacy);
        pass(); // looked at again at once: it failed without making anyone wait
        EXPECT_EQ(reports.last(), QStringLiteral("MIRSOL disponível novamente"));
        EXPECT_EQ(reports.size(), 2);
        EXPECT_EQ(exported(id), QStringLiteral("S"));
        // One number for the one note, so the two failed passes drew none.
        EXPECT_EQ(counter().toInt(), before.toInt() + 1);
        EXPECT_FALSE(exporter->legacyDownSince().isValid());
    }
}

TEST_F(LegacyOutageTest, anExclusiveLock_boundsEveryPass_drawsNoNumber_andIsTriedAfter5sThenEvery10s)
{
    const int id = addSale({});
    legacy->lock(LegacyFixture::Lock::Exclusive);
    // SQLite's busy wait is set to 1 s; a server's lock wait is cut at 4.5 s.
    const qint64 limit = legacy->isSqlite() ? 1000 : 4500;
    EXPECT_LT(timedPass(), limit + 3000) << "the data source's own wait is not used";
    EXPECT_EQ(counter(), QStringLiteral("1000"));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Erro ao Conectar MIRSOL -->")))
        << reports[0].toStdString();
    if (legacy->isSqlite()) {
        EXPECT_TRUE(reports[0].contains(QStringLiteral("locked")));
    }

    // The steps add up from the last try: 4 s is too early and 5 s is due. Counted anew from
    // there, 9 s is too early and the second added after the unlock makes 10.
    now = now.addSecs(4);
    EXPECT_LT(timedPass(), 500) << "not tried again before 5 s";
    now = now.addSecs(1);
    EXPECT_GE(timedPass(), limit) << "tried at 5 s";
    now = now.addSecs(9);
    EXPECT_LT(timedPass(), 500) << "then not before 10 s";
    EXPECT_EQ(reports.size(), 1) << "reported once while it lasts";

    legacy->unlock();
    now = now.addSecs(1);
    pass();
    EXPECT_EQ(reports.last(), QStringLiteral("MIRSOL disponível novamente"));
    // The first number after 1000, although two tries had failed before it.
    expectCompleteNoteOnce(id, QStringLiteral("1001"));
}

TEST_F(LegacyOutageTest, theSourceComingBack_isNewsOnItsOwnChannel_notAReport)
{
    QStringList news;
    // With a listener set, the return is told here and no longer among the reports, where the
    // tests without one find it.
    exporter->setNews([&news](const QString &line) { news << line; });
    addSale({});
    legacy->lock(LegacyFixture::Lock::Exclusive);
    pass();
    legacy->unlock();
    now = now.addSecs(5);
    pass();
    EXPECT_EQ(news, QStringList({QStringLiteral("MIRSOL disponível novamente")}));
    ASSERT_EQ(reports.size(), 1) << reports.join(u'\n').toStdString();
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Erro ao Conectar MIRSOL -->")));
}

TEST_F(LegacyOutageTest, aNoteHeldAtItsCommitByABackup_isUndoneWhole_andTheSaleIsNotBackedOff)
{
    const int id = addSale({});
    // A backup reading: SQLite lets the note be written and makes its commit wait; a server makes
    // the first write wait (the probe of its transactions, before any number is drawn).
    const int drawn = legacy->isSqlite() ? 1 : 0;
    legacy->lock(LegacyFixture::Lock::Shared);
    pass();
    // On SQLite the number is gone before the commit blocks, so the counter shows 1001. On a
    // server the probe blocks first and it stays at 1000.
    EXPECT_EQ(counter().toInt(), 1000 + drawn);
    ASSERT_EQ(reports.size(), 1) << reports.join(u'\n').toStdString();
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Erro ao Conectar MIRSOL -->")));
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")) + legacy->count(QStringLiteral("VENDITEM")) +
                  legacy->count(QStringLiteral("DADOSVENDA")),
              0)
        << "no part of the note";
    // Five seconds is the first interval of an outage. That the sale is looked at again now shows
    // the failure was put down to the source and not to the sale.
    now = now.addSecs(5); // a sale on the back-off would wait a minute
    pass();
    EXPECT_EQ(counter().toInt(), 1000 + drawn) << "looked for, not found; what it may have left cannot be "
                                                  "removed while the backup reads: no number is drawn";
    EXPECT_EQ(reports.size(), 1) << "the tables answer, the commit still waits: the outage goes on";
    legacy->unlock();
    now = now.addSecs(10);
    pass();
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(reports.last(), QStringLiteral("MIRSOL disponível novamente"));
    // SQLite lost 1001 to the note that was undone, so the full one is 1002. On a server it is
    // 1001.
    expectCompleteNoteOnce(id, QString::number(1001 + drawn));
    EXPECT_EQ(exporter->salesFailing(), 0);
}

TEST_F(LegacyOutageTest, aLockInTheMiddleOfANote_leavesNoPartOfIt_andTheSaleIsExportedOnceInFull)
{
    const int id = addSale({});
    bool locked = false;
    // Right after the note is begun, a backup starts reading the file: the commit waits.
    ui.onProcessEvents = [&] {
        // The flag is tested first, so the lock is taken once and the file is no longer read after
        // that. P and X are both entries of a note under way.
        if (!locked && (folder.readFile(QStringLiteral("prjTray.export")).contains("P ") ||
                        folder.readFile(QStringLiteral("prjTray.export")).contains("X "))) {
            legacy->lock(LegacyFixture::Lock::Shared);
            locked = true;
        }
    };
    pass();
    ASSERT_TRUE(locked);
    ui.onProcessEvents = {};
    EXPECT_EQ(exported(id), QStringLiteral("N"));
    EXPECT_EQ(reportsStartingWith(QStringLiteral("Erro ao Inserir")), QStringList())
        << "an interrupted note is not a refused payment or item";
    EXPECT_EQ(reportsStartingWith(QStringLiteral("Erro ao Conectar MIRSOL -->")).size(), 1);

    legacy->unlock();
    now = now.addSecs(5);
    pass();
    // 1001 was drawn for the interrupted note and is not used again.
    expectCompleteNoteOnce(id, QStringLiteral("1002"));
}

TEST_F(LegacyOutageTest, anOutageEndsWhenTheSourceAnswers_evenWithNoSaleLeftToExport)
{
    const int id = addSale({});
    legacy->setDataSourcePresent(false);
    module->respellLegacy();
    pass();
    ASSERT_TRUE(exporter->legacyDownSince().isValid());
    // Cancels the only sale, so that no export is left to bring the exporter to the source. The
    // next pass finds it still missing and the outage must go on.
    exec(QStringLiteral("UPDATE banco.vendas SET CUPOM_CANCELADO = -1 WHERE ID_VENDA = %1").arg(id));
    pass();
    EXPECT_TRUE(exporter->legacyDownSince().isValid());
    legacy->setDataSourcePresent(true);
    // The source is asked although nothing waits for it. An outage that ended only with an export
    // would be shown until the next sale.
    pass();
    EXPECT_FALSE(exporter->legacyDownSince().isValid());
    EXPECT_EQ(reports.last(), QStringLiteral("MIRSOL disponível novamente"));
    // Asking whether the source answers draws no number.
    EXPECT_EQ(counter(), QStringLiteral("1000"));
}

TEST_F(LegacyOutageTest,
       aSourceThatCannotBeWritten_isAnOutage_drawsNoNumber_andItsSalesGoAtTheFirstPassAfterTheFix)
{
    testsupport::ObeyFileModes modes; // as root too
    struct Case {
        const char *name;
        LegacyFixture::ReadOnly what;
    };
    QList<Case> cases = {{"account that may only read", LegacyFixture::ReadOnly::File}};
    // SQLite can fail in two places: it writes to the file itself and also creates its journal in
    // the same folder, so either one being read-only stops a commit.
    if (legacy->isSqlite())
        cases = {{"file read-only", LegacyFixture::ReadOnly::File},
                 {"folder read-only", LegacyFixture::ReadOnly::Folder}};
    int sale = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A log per case, so that the lines counted below are of this case alone.
        const QString log = QStringLiteral("prjTray-%1.log").arg(++sale);
        prjtray::Log::open(folder.file(log), false);
        reports.clear();
        const QString before = counter();
        const int notes = legacy->count(QStringLiteral("VENDDEVO"));
        const int id = addSale({.code = QStringLiteral("CX0200000%1").arg(sale)});
        legacy->makeReadOnly(c.what);
        // The passes run at seconds 0 to 124: far enough for the minute lines of the first and
        // second minute, too short for a third.
        for (int second = 0; second < 125; ++second) { // passes a second apart for two minutes
            pass();
            now = now.addSecs(1);
        }
        EXPECT_EQ(counter(), before) << "no number is drawn";
        EXPECT_EQ(exported(id), QStringLiteral("N"));
        EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")), notes);
        ASSERT_EQ(reports.size(), 1) << reports.join(u'\n').toStdString();
        EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Erro ao Gravar MIRSOL -->")))
            << reports[0].toStdString();
        // The source is at fault and not the sale. A sale on its own back-off could miss the first
        // pass after the fix.
        EXPECT_EQ(exporter->salesFailing(), 0) << "no sale is backed off";
        EXPECT_TRUE(exporter->legacyDownSince().isValid());

        legacy->makeWritable();
        // The clock has moved a single second since the last try, so the passes in between cannot
        // have been put off to a later time.
        pass(); // the first pass after the fix
        EXPECT_EQ(exported(id), QStringLiteral("S"));
        EXPECT_EQ(counter().toInt(), before.toInt() + 1);
        EXPECT_EQ(reports.size(), 2);
        EXPECT_EQ(reports.last(), QStringLiteral("MIRSOL disponível novamente"));

        // In the log: when it started, once a minute with the attempts, when it ended.
        QStringList mirsol;
        for (const QString &line : QString::fromUtf8(folder.readFile(log)).split(u'\n'))
            if (line.mid(24).startsWith(QStringLiteral("MIRSOL "))) mirsol << line.mid(24); // past the time
        // One line for the start, two for the minutes and one for the end, where a line a pass
        // would make over a hundred.
        ASSERT_EQ(mirsol.size(), 4) << mirsol.join(u'\n').toStdString();
        EXPECT_TRUE(mirsol[0].startsWith(QStringLiteral("MIRSOL não aceita gravação: ")))
            << mirsol[0].toStdString();
        // The message names the systemd setting that lists the paths a service may write to, as it
        // can be the cause when the file's own permissions are right.
        EXPECT_TRUE(mirsol[0].contains(QStringLiteral("ReadWritePaths="))) << mirsol[0].toStdString();
        for (int minute : {1, 2})
            EXPECT_TRUE(mirsol[minute].contains(QStringLiteral("(60 tentativas no último minuto)")))
                << mirsol[minute].toStdString();
        EXPECT_TRUE(mirsol[3].startsWith(QStringLiteral("MIRSOL disponível novamente")))
            << mirsol[3].toStdString();
    }
    prjtray::Log::close();
}

TEST_F(LegacyOutageTest, aFolderMadeReadOnlyBetweenTheLookAndTheNote_givesTheNumberBack)
{
    // A grant taken away reaches an open MariaDB session only at its next connection.
    if (!legacy->isSqlite()) GTEST_SKIP() << "SQLite only";
    testsupport::ObeyFileModes modes;
    const int id = addSale({});
    bool madeReadOnly = false;
    ui.onProcessEvents = [&] { // right after the number is drawn, before the note's header
        // The counter at 1001 shows that the number has been drawn. Making the folder read-only
        // earlier would be noticed by the look at the source, before any number, and would test
        // something else.
        if (!madeReadOnly && counter() == QStringLiteral("1001")) {
            legacy->makeReadOnly(LegacyFixture::ReadOnly::Folder);
            madeReadOnly = true;
        }
    };
    pass();
    ui.onProcessEvents = {};
    // Without this a pass that never reached the hook's condition could be mistaken for one that
    // gave the number back.
    ASSERT_TRUE(madeReadOnly);
    // Possible because nothing of the note had been written yet. A note cut off later, at its
    // commit, keeps its number and leaves a gap.
    EXPECT_EQ(counter(), QStringLiteral("1000")) << "the number went back";
    ASSERT_EQ(reports.size(), 1) << reports.join(u'\n').toStdString();
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Erro ao Gravar MIRSOL -->")))
        << reports[0].toStdString();
    EXPECT_EQ(exporter->salesFailing(), 0);

    legacy->makeWritable();
    pass();
    // The note gets 1001, the very number that went back, so the sequence has no gap.
    expectCompleteNoteOnce(id, QStringLiteral("1001"));
}
