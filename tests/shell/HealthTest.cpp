/*
 * Drives Health with hand-made pass snapshots under a clock the tests move, and checks its answers
 * as tooltip, status line and JSON, plus the report text built from that JSON. A pass is simulated
 * by moving the clock, stamping the snapshot with that time and handing it to passEnded; the
 * questions that follow see the state it left. Time matters as much as the snapshot, because a
 * pass's error expires and a minute without a finished pass turns critical. The last test swaps
 * the fixed clock for the real one and asks from a second thread.
 */
#include "Health.h"
#include "StatusReport.h"
#include "TrayIcon.h"

#include <QJsonObject>
#include <QMenu>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace prjtray;

TEST(Health, aRecordedSequenceOfPasses_setsAndClearsTheWarning)
{
    const QDateTime t0(QDate(2026, 12, 17), QTime(14, 5, 9));
    QDateTime now = t0;
    // The lambda holds now by reference, so moving the variable moves Health's idea of the
    // present; now has to outlive health.
    Health health([&now] { return now; });
    QMenu menu;
    TrayIcon tray(&menu, {});
    // Each call starts from a fresh snapshot, so whatever set leaves alone is back at its default
    // and nothing carries over from the pass before. The tray is updated after passEnded, because
    // both its text and its flag are derived from the stored snapshot.
    auto pass = [&](int secs, std::function<void(PassSnapshot &)> set) {
        PassSnapshot p;
        if (set) set(p);
        now = t0.addSecs(secs);
        p.at = now;
        health.passEnded(p);
        tray.setState(health.toolTip(QStringLiteral("Monitor - VORDELA - 2010.1")), health.warning());
    };

    pass(0, [](PassSnapshot &p) {
        p.productFilesWaiting = 2;
        p.clientFilesWaiting = 1;
        p.salesWaiting = 3;
    });
    EXPECT_FALSE(tray.warning());
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Monitor - VORDELA - 2010.1\nÚltima passagem: 14:05:09\n"
                                             "Arquivos aguardando: produtos 2, clientes 1\n"
                                             "Vendas aguardando exportação: 3\n"
                                             "Exportação de vendas: ok\nMIRSOL: ok\n"
                                             "Log remoto: desligado\nÚltimo erro: nenhum"));

    // The text and time come from errorReported, while passHadError marks the pass itself as
    // failed. The time is second 1, hence 14:05:10 in the tooltip.
    health.errorReported(QStringLiteral("Lost connection to server"), t0.addSecs(1));
    pass(1, [](PassSnapshot &p) { p.passHadError = true; });
    EXPECT_TRUE(tray.warning());
    EXPECT_TRUE(
        tray.toolTip().contains(QStringLiteral("Último erro: Lost connection to server às 14:05:10")));
    // This pass left salesWaiting at its default, which has to read as unknown and not as zero
    // sales.
    EXPECT_TRUE(tray.toolTip().contains(QStringLiteral("Vendas aguardando exportação: ?")));

    pass(2, {});
    EXPECT_TRUE(tray.warning()) << "a pass's error shows past the pass that had it";
    EXPECT_TRUE(health.statusLine().startsWith(QStringLiteral("Estado: ATENÇÃO; última passagem 14:05:11")));
    // The failed pass was at second 1. At 61 the error is exactly 60 s old and still counts; at 62
    // it is 61 s old and no longer does.
    pass(61, {});
    EXPECT_TRUE(tray.warning()) << "for a status line's period";
    pass(62, {});
    EXPECT_FALSE(tray.warning()) << "then clears by itself; the last error stays in the tooltip";
    EXPECT_TRUE(tray.toolTip().contains(QStringLiteral("Lost connection")));

    pass(63, [](PassSnapshot &p) { p.filesFailing = 1; });
    EXPECT_TRUE(tray.warning()) << "a file keeps failing";
    // filesFailing is unset again in this snapshot, so the warning now rests on the failing sale
    // alone. The time in the status line is 14:05:09 plus 64 s, which is 14:06:13.
    pass(64, [](PassSnapshot &p) { p.salesFailing = 1; });
    EXPECT_TRUE(tray.warning()) << "a sale is failing";
    EXPECT_TRUE(health.statusLine().startsWith(QStringLiteral("Estado: ATENÇÃO; última passagem 14:06:13")));
    pass(65, {});
    EXPECT_FALSE(tray.warning());
    EXPECT_TRUE(health.statusLine().startsWith(QStringLiteral("Estado: ok;")));

    // The two outages begin at different seconds, so a mix-up of the fields would show: 66 gives
    // 14:06:15 for the legacy source and 63 gives 14:06:12 for the remote log.
    pass(66, [&](PassSnapshot &p) {
        p.legacyDownSince = t0.addSecs(66);
        p.remoteLogEnabled = true;
        p.remoteLogDownSince = t0.addSecs(63);
    });
    EXPECT_TRUE(tray.warning()) << "the legacy source does not answer";
    EXPECT_TRUE(tray.toolTip().contains(QStringLiteral("\nMIRSOL: fora desde 14:06:15\n")));
    EXPECT_TRUE(tray.toolTip().contains(QStringLiteral("\nLog remoto: fora desde 14:06:12\n")));
    EXPECT_TRUE(health.statusLine().contains(
        QStringLiteral("; MIRSOL fora desde 14:06:15; log remoto fora desde 14:06:12; último erro:")));
    // remoteLogEnabled has to be set again here; with the default the remote log would read as
    // switched off, not as ok.
    pass(67, [](PassSnapshot &p) { p.remoteLogEnabled = true; });
    EXPECT_FALSE(tray.warning());
    EXPECT_TRUE(health.statusLine().contains(QStringLiteral("; MIRSOL ok; log remoto ok; ")));
    EXPECT_TRUE(health.status(t0.addSecs(8), {}).value(u"remote_log_problem").isNull());

    const QString why = QStringLiteral("SSL_CA /etc/prjtray/ca.pem não pode ser lido: não existe");
    // The clock steps back from second 67 to 8, which is 14:05:17. The checks after it read just
    // the remote log's state and reason, so no age comes into them.
    pass(8, [&](PassSnapshot &p) {
        p.remoteLogEnabled = true;
        p.remoteLogDownSince = t0.addSecs(8);
        p.remoteLogProblem = why;
    });
    const QString remoteDown = QStringLiteral("fora desde 14:05:17 (") + why + u')';
    EXPECT_TRUE(tray.toolTip().contains(QStringLiteral("\nLog remoto: ") + remoteDown + u'\n'))
        << tray.toolTip().toStdString();
    EXPECT_TRUE(health.statusLine().contains(QStringLiteral("; log remoto ") + remoteDown + u';'));
    EXPECT_EQ(health.status(t0.addSecs(9), {}).value(u"remote_log_problem").toString(), why);
}

// Asked for the status and for the status line at the same moment, after a few passes.
TEST(Health, theStatusAndTheStatusLine_giveEachStateItsExitCode)
{
    // Later times are this one plus whole seconds, so the ages come out exact however long the
    // test itself takes.
    const QDateTime t0 = QDateTime::currentDateTime();
    const auto error = [](PassSnapshot &p) { p.passHadError = true; };
    struct Pass {
        int at; // seconds after the start
        std::function<void(PassSnapshot &)> set;
    };
    struct Case {
        const char *name;
        QList<Pass> passes;
        int runningSince; // a pass started then and still runs; -1: none runs
        // Used both as the clock's reading, which the status line goes by, and as the time passed
        // to status, so the two answers describe the same moment.
        int askedAt;
        // 0 is ok, 1 a warning and 2 critical. Critical covers a local database that is out and a
        // stall of 60 s or more.
        int exitCode;
        bool passError;         // a pass's error shows, with its time
        const char *statusLine; // how it begins
    };
    // The limits are tried from both sides: a pass's error still counts at 60 s and not at 61, and
    // a stall is critical at 60 s and not at 59. The error cases need a second pass at 60 or 61,
    // since without it the stall would turn the answer critical and hide what is being tested.
    const Case cases[] = {
        {"healthy", {{0, {}}}, -1, 1, 0, false, "Estado: ok;"},
        {"a sale failing",
         {{0, [](PassSnapshot &p) { p.salesFailing = 1; }}},
         -1,
         1,
         1,
         false,
         "Estado: ATENÇÃO;"},
        {"the legacy source out",
         {{0, [&t0](PassSnapshot &p) { p.legacyDownSince = t0; }}},
         -1,
         1,
         1,
         false,
         "Estado: ATENÇÃO;"},
        {"the sales export stopped",
         {{0,
           [&t0](PassSnapshot &p) {
               p.salesExportStoppedSince = t0;
               p.salesExportProblem = QStringLiteral("DataBase=NFE em prjTray.ini não é \"banco\"");
           }}},
         -1,
         1,
         1,
         false,
         "Estado: ATENÇÃO;"},
        {"the local database out",
         {{0, [](PassSnapshot &p) { p.localDatabaseOpen = false; }}},
         -1,
         1,
         2,
         false,
         "Estado: CRÍTICO (banco local fora desde "},
        {"an error in the last pass", {{0, error}}, -1, 1, 1, true, "Estado: ATENÇÃO;"},
        {"an error a minute ago", {{0, error}, {60, {}}}, -1, 60, 1, true, "Estado: ATENÇÃO;"},
        {"an error over a minute ago", {{0, error}, {61, {}}}, -1, 61, 0, false, "Estado: ok;"},
        {"the last pass 59 s ago", {{0, {}}}, -1, 59, 0, false, "Estado: ok;"},
        {"no pass ended for a minute",
         {{0, {}}},
         -1,
         60,
         2,
         false,
         "Estado: CRÍTICO (nenhuma passagem terminou há 60 s);"},
        {"a pass held for 82 s",
         {{0, {}}},
         1,
         82,
         2,
         false,
         "Estado: CRÍTICO (nenhuma passagem terminou há 82 s);"},
        {"held, and the local database out",
         {{0, [](PassSnapshot &p) { p.localDatabaseOpen = false; }}},
         1,
         70,
         2,
         false,
         "Estado: CRÍTICO (nenhuma passagem terminou há 70 s; banco local fora desde "},
        {"none yet, just started", {}, 0, 59, 0, false, "Estado: ok; última passagem nenhuma;"},
        {"none yet, a minute after the start",
         {},
         0,
         60,
         2,
         false,
         "Estado: CRÍTICO (nenhuma passagem terminou há 60 s); última passagem nenhuma;"},
    };
    // A new Health for each case keeps one case's error or stall out of the next.
    for (const Case &c : cases) {
        QDateTime now = t0;
        Health health([&now] { return now; });
        for (const Pass &pass : c.passes) {
            PassSnapshot p;
            // A {} in the table becomes an empty std::function, and calling that would throw.
            if (pass.set) pass.set(p);
            now = t0.addSecs(pass.at);
            p.at = now;
            p.tookMs = 35;
            p.salesWaiting = 2;
            health.passEnded(p);
        }
        // This comes after the finished passes, so the started one is still open when the question
        // is asked. The stall is counted from the last end and not from this start: in the 82 s
        // case the last pass ended at 0 and the open one began at 1, yet the answer is 82, not 81.
        if (c.runningSince >= 0) health.passStarted(t0.addSecs(c.runningSince));
        now = t0.addSecs(c.askedAt);
        const QJsonObject s = health.status(now, QStringLiteral("9.9"));
        EXPECT_EQ(s.value(u"exit_code").toInt(), c.exitCode) << c.name;
        const QString line = health.statusLine();
        EXPECT_TRUE(line.startsWith(QString::fromUtf8(c.statusLine))) << c.name << ": " << line.toStdString();
        // A critical state is not by itself a stall: with just the local database out the exit
        // code is 2, but stalled stays false and the line does not speak of passes.
        EXPECT_EQ(s.value(u"stalled").toBool(), line.contains(QStringLiteral("nenhuma passagem"))) << c.name;
        EXPECT_EQ(s.value(u"pass_running_since").isNull(), c.runningSince < 0) << c.name;
        // With no finished pass the age runs from t0, where Health was created and the open pass
        // began.
        const qint64 lastEnd = c.passes.isEmpty() ? 0 : c.passes.last().at;
        EXPECT_EQ(s.value(u"last_pass_age_s").toInteger(), c.askedAt - lastEnd) << c.name;
        // An expired error is withdrawn from the JSON too: asked 61 s after the failed pass,
        // pass_error_at is null again.
        EXPECT_EQ(!s.value(u"pass_error_at").isNull(), c.passError) << c.name;
        if (!c.passes.isEmpty()) {
            EXPECT_EQ(s.value(u"last_pass_ms").toInt(), 35) << c.name;
            EXPECT_EQ(s.value(u"sales").toObject().value(u"waiting").toInt(), 2) << c.name;
        }
    }
}

// Each way the export stops at every pass, as the tray, the status line, the JSON and the
// text of --status say it: a warning with its reason and since when, for as long as it lasts.
TEST(Health, aStoppedSalesExport_isAWarningNamingItsReason_inEveryForm_untilItRunsAgain)
{
    const QDateTime t0(QDate(2026, 12, 17), QTime(14, 5, 9));
    // Qt writes no UTC offset in the ISO form of a plain local time. Converting to a fixed offset
    // first adds it, as the report text has it.
    const QString iso = t0.toOffsetFromUtc(t0.offsetFromUtc()).toString(Qt::ISODate);
    // The reasons contain quotes, colons, slashes and accented letters, and each output has to
    // carry them unchanged.
    const QString reasons[] = {
        QStringLiteral("DataBase=NFE em prjTray.ini não é \"banco\""),
        QStringLiteral("Registro de exportação ilegível: /var/lib/prjtray/prjTray.export"),
        QStringLiteral("o registro de exportação não pode ser gravado: Não foi possível abrir "
                       "/var/lib/prjtray/prjTray.export: Permissão negada"),
        QStringLiteral("Erro ao Consultar ACADMEST -->registro CTR não encontrado"),
        QStringLiteral("Erro ao Consultar ACADMEST -->MST_PROX não é um número inteiro"),
        QStringLiteral("Erro ao Atualizar ACADMEST -->contador recusado"),
    };
    for (const QString &reason : reasons) {
        QDateTime now = t0;
        Health health([&now] { return now; });
        const auto pass = [&](int secs, bool stopped) {
            PassSnapshot p;
            now = t0.addSecs(secs);
            p.at = now;
            p.salesWaiting = 2;
            if (stopped) {
                // The start stays at t0 while the pass time moves on, so every form must go on
                // saying 14:05:09 even at the pass 300 s later.
                p.salesExportStoppedSince = t0;
                p.salesExportProblem = reason;
            }
            health.passEnded(p);
        };
        const std::string name = reason.toStdString();
        // 300 s is far past the 60 s after which a pass's error stops counting. A stopped export
        // has no such limit: it warns as long as the latest snapshot reports it.
        for (int secs : {0, 1, 300}) { // at its first pass, at the next, and long after
            pass(secs, true);
            EXPECT_TRUE(health.warning()) << name << " at " << secs << " s";
            EXPECT_TRUE(
                health.toolTip(QStringLiteral("Monitor"))
                    .contains(QStringLiteral("\nVendas aguardando exportação: 2\nExportação de vendas: "
                                             "parada desde 14:05:09 (") +
                              reason + QStringLiteral(")\nMIRSOL: ok\n")))
                << name << ": " << health.toolTip(QStringLiteral("Monitor")).toStdString();
            const QString line = health.statusLine();
            EXPECT_TRUE(line.startsWith(QStringLiteral("Estado: ATENÇÃO;"))) << name;
            EXPECT_TRUE(
                line.contains(QStringLiteral("; vendas aguardando 2, falhando 0; exportação parada desde "
                                             "14:05:09 (") +
                              reason + QStringLiteral("); MIRSOL ok;")))
                << name << ": " << line.toStdString();
            const QJsonObject s = health.status(now, QStringLiteral("9.9"));
            EXPECT_EQ(s.value(u"exit_code").toInt(), 1) << name;
            EXPECT_EQ(s.value(u"state").toString(), QStringLiteral("warning")) << name;
            // The field holds either "ok" or the time the export stopped. Parsing it back compares
            // instants, so the way the offset is written does not matter.
            EXPECT_EQ(QDateTime::fromString(s.value(u"sales_export").toString(), Qt::ISODateWithMs), t0)
                << name;
            EXPECT_EQ(s.value(u"sales_export_problem").toString(), reason) << name;
            // The report is built from the JSON alone, so it can tell no more than the JSON
            // carries.
            const QString text = statusReportText(s);
            // Of the two closing brackets, the inner ends the reason and the outer ends the list
            // of causes after the state.
            EXPECT_TRUE(
                text.startsWith(QStringLiteral("estado: ATENÇÃO (exportação de vendas parada desde ") + iso +
                                QStringLiteral(" (") + reason + QStringLiteral("))\n")))
                << name << ": " << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("\nexportação de vendas: parada desde ") + iso +
                                      QStringLiteral(" (") + reason + QStringLiteral(")\n")))
                << name << ": " << text.toStdString();
        }

        // This snapshot leaves both export fields unset, and that alone has to end the warning at
        // once, with no waiting period.
        pass(301, false);
        EXPECT_FALSE(health.warning()) << name;
        EXPECT_TRUE(health.toolTip(QStringLiteral("Monitor"))
                        .contains(QStringLiteral("\nExportação de vendas: ok\n")))
            << name;
        EXPECT_TRUE(health.statusLine().startsWith(QStringLiteral("Estado: ok;"))) << name;
        EXPECT_TRUE(health.statusLine().contains(QStringLiteral("; exportação ok; MIRSOL ok;"))) << name;
        const QJsonObject s = health.status(now, QStringLiteral("9.9"));
        EXPECT_EQ(s.value(u"exit_code").toInt(), 0) << name;
        EXPECT_EQ(s.value(u"sales_export").toString(), QStringLiteral("ok")) << name;
        EXPECT_TRUE(s.value(u"sales_export_problem").isNull()) << name;
        EXPECT_TRUE(statusReportText(s).startsWith(QStringLiteral("estado: ok\n"))) << name;
        EXPECT_TRUE(statusReportText(s).contains(QStringLiteral("\nexportação de vendas: ok\n"))) << name;
    }
}

// A monitor of an earlier version, asked by this one: no word on its export, and no warning made up.
TEST(Health, theStatusTextOfAMonitorThatSaysNothingOfItsExport_addsNothing)
{
    // A Health just created counts as ok before its first pass, so a warning in the text could
    // only be made up from the removed keys.
    QJsonObject s = Health().status(QDateTime::currentDateTime(), QStringLiteral("9.9"));
    s.remove(QStringLiteral("sales_export"));
    s.remove(QStringLiteral("sales_export_problem"));
    const QString text = statusReportText(s);
    EXPECT_TRUE(text.startsWith(QStringLiteral("estado: ok\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("exportação"))) << text.toStdString();
}

TEST(Health, isReadFromAnotherThread_whileThePassesFeedIt)
{
    // The status question's thread, against the GUI thread's passes: nothing torn, nothing lost.
    Health health;
    // The loop flag is atomic because both threads use it; access to health is left to its own
    // locking.
    std::atomic<bool> done = false;
    std::thread asker([&] {
        while (!done) {
            const QJsonObject s = health.status(QDateTime::currentDateTime(), QStringLiteral("9.9"));
            const QJsonObject files = s.value(u"files").toObject();
            // The writer gives both counts the same i, so a snapshot read halfway through an
            // update would show two different numbers.
            EXPECT_EQ(files.value(u"produtos").toObject().value(u"waiting").toInt(),
                      files.value(u"clientes").toObject().value(u"waiting").toInt());
        }
    });
    for (int i = 0; i < 20000; ++i) {
        health.passStarted(QDateTime::currentDateTime());
        PassSnapshot p;
        p.at = QDateTime::currentDateTime();
        p.productFilesWaiting = p.clientFilesWaiting = i;
        // Odd passes set the time and even ones clear it, so the reader meets the field while it
        // changes between null and a value.
        p.legacyDownSince = i % 2 ? p.at : QDateTime();
        health.errorReported(QStringLiteral("erro %1").arg(i), p.at);
        health.passEnded(p);
    }
    // The flag must be set before the join, or the asker would loop for ever. The join must come
    // before the end of the test, because the thread uses its local variables.
    done = true;
    asker.join();
    // Each passStarted was followed by a passEnded, so no pass may be left open.
    EXPECT_TRUE(health.status(QDateTime::currentDateTime(), {}).value(u"pass_running_since").isNull());
}
