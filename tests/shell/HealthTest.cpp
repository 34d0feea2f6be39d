#include "Health.h"
#include "TrayIcon.h"

#include <QJsonObject>
#include <QMenu>
#include <functional>
#include <gtest/gtest.h>

using namespace prjtray;

TEST(Health, aRecordedSequenceOfPasses_setsAndClearsTheWarning)
{
    Health health;
    QMenu menu;
    TrayIcon tray(&menu, {});
    const QDateTime t0(QDate(2026, 12, 17), QTime(14, 5, 9));
    auto pass = [&](int secs, std::function<void(PassSnapshot &)> set) {
        PassSnapshot p;
        if (set) set(p);
        p.at = t0.addSecs(secs);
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
                                             "Vendas aguardando exportação: 3\nMIRSOL: ok\n"
                                             "Log remoto: desligado\nÚltimo erro: nenhum"));

    health.errorReported(QStringLiteral("Lost connection to server"), t0.addSecs(1));
    pass(1, [](PassSnapshot &p) { p.passHadError = true; });
    EXPECT_TRUE(tray.warning());
    EXPECT_TRUE(
        tray.toolTip().contains(QStringLiteral("Último erro: Lost connection to server às 14:05:10")));
    EXPECT_TRUE(tray.toolTip().contains(QStringLiteral("Vendas aguardando exportação: ?")));

    pass(2, {});
    EXPECT_FALSE(tray.warning()) << "clears by itself; the last error stays in the tooltip";
    EXPECT_TRUE(tray.toolTip().contains(QStringLiteral("Lost connection")));

    pass(3, [](PassSnapshot &p) { p.filesFailing = 1; });
    EXPECT_TRUE(tray.warning()) << "a file keeps failing";
    pass(4, [](PassSnapshot &p) { p.salesFailing = 1; });
    EXPECT_TRUE(tray.warning()) << "a sale's header failed three times in a row";
    EXPECT_TRUE(health.statusLine().startsWith(QStringLiteral("Estado: ATENÇÃO; última passagem 14:05:13")));
    pass(5, {});
    EXPECT_FALSE(tray.warning());
    EXPECT_TRUE(health.statusLine().startsWith(QStringLiteral("Estado: ok;")));

    pass(6, [&](PassSnapshot &p) {
        p.legacyDownSince = t0.addSecs(6);
        p.remoteLogEnabled = true;
        p.remoteLogDownSince = t0.addSecs(3);
    });
    EXPECT_TRUE(tray.warning()) << "the legacy source does not answer";
    EXPECT_TRUE(tray.toolTip().contains(QStringLiteral("\nMIRSOL: fora desde 14:05:15\n")));
    EXPECT_TRUE(tray.toolTip().contains(QStringLiteral("\nLog remoto: fora desde 14:05:12\n")));
    EXPECT_TRUE(health.statusLine().contains(
        QStringLiteral("; MIRSOL fora desde 14:05:15; log remoto fora desde 14:05:12; último erro:")));
    pass(7, [](PassSnapshot &p) { p.remoteLogEnabled = true; });
    EXPECT_FALSE(tray.warning());
    EXPECT_TRUE(health.statusLine().contains(QStringLiteral("; MIRSOL ok; log remoto ok; ")));
    EXPECT_TRUE(health.status(t0.addSecs(8), {}).value(u"remote_log_problem").isNull());

    const QString why = QStringLiteral("SSL_CA /etc/prjtray/ca.pem não pode ser lido: não existe");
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

TEST(Health, theStatusForMonitoring_givesEachStateItsExitCode)
{
    const QDateTime t0 = QDateTime::currentDateTime();
    struct Case {
        const char *name;
        std::function<void(PassSnapshot &)> set;
        int secondsAfter;
        int exitCode;
    };
    const Case cases[] = {
        {"healthy", {}, 1, 0},
        {"a sale's header keeps failing", [](PassSnapshot &p) { p.salesFailing = 1; }, 1, 1},
        {"the legacy source out", [&t0](PassSnapshot &p) { p.legacyDownSince = t0; }, 1, 1},
        {"the local database out", [](PassSnapshot &p) { p.localDatabaseOpen = false; }, 1, 2},
        {"no pass ended for a minute", {}, Health::criticalSeconds + 1, 2},
    };
    for (const Case &c : cases) {
        Health health;
        PassSnapshot p;
        if (c.set) c.set(p);
        p.at = t0;
        p.tookMs = 35;
        p.salesWaiting = 2;
        health.passEnded(p);
        const QJsonObject s = health.status(t0.addSecs(c.secondsAfter), QStringLiteral("9.9"));
        EXPECT_EQ(s.value(u"exit_code").toInt(), c.exitCode) << c.name;
        EXPECT_EQ(s.value(u"last_pass_ms").toInt(), 35) << c.name;
        EXPECT_EQ(s.value(u"sales").toObject().value(u"waiting").toInt(), 2) << c.name;
    }

    Health starting; // no pass yet: critical only once a minute has gone by without one
    EXPECT_EQ(starting.status(QDateTime::currentDateTime(), {}).value(u"exit_code").toInt(), 0);
    EXPECT_EQ(starting.status(QDateTime::currentDateTime().addSecs(61), {}).value(u"exit_code").toInt(), 2);
}
