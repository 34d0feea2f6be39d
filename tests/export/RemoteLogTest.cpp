/*
 * Runs RemoteLog against the test server and against ports that are closed, silent or played by a
 * fake server, and compares three things: the rows in LOG_TEF, the lines in the local log, and
 * what problem(), downSince() and connectionOpen() say. Tests break the server side between calls
 * on a living RemoteLog, by dropping the table, killing the connection or changing grants, so the
 * fixture rebuilds schema and account before each test. Where pauses and check intervals matter,
 * RemoteLog gets a clock that the test moves by hand, while QElapsedTimer measures how long a call
 * really takes.
 */
#include "RemoteLog.h"
#include "FakeMysqlServer.h"
#include "Log.h"
#include "TestServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

using namespace prjtray;
using testsupport::TestServer;

namespace {

class RemoteLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestServer::available()) GTEST_SKIP() << "no private server (run through ctest)";
        TestServer::pointClientsAtServer();
        TestServer::recreateSchema(QStringLiteral("quarvio"), QStringLiteral("quarvio"));
        TestServer::exec(QStringLiteral("DROP USER IF EXISTS 'quarvio'@'localhost'"));
        TestServer::exec(QStringLiteral("CREATE USER 'quarvio'@'localhost' IDENTIFIED BY 'Segredo7'"));
        // Insert is the only right, so whatever RemoteLog does to check the table has to work
        // without SELECT.
        TestServer::exec(QStringLiteral("GRANT INSERT ON quarvio.LOG_TEF TO 'quarvio'@'localhost'"));
        Log::open(logDir.filePath(QStringLiteral("prjTray.log")), false);
        config.enabled = true;
        config.hostName = QStringLiteral("localhost");
        config.password = QStringLiteral("Segredo7");
    }
    void TearDown() override { Log::close(); }

    QStringList stored()
    {
        return TestServer::column(QStringLiteral("SELECT DESCRICAO FROM quarvio.LOG_TEF ORDER BY ID"));
    }
    QString localLog()
    {
        QFile f(logDir.filePath(QStringLiteral("prjTray.log")));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    // The server counts attempts, refused logins included, from its start; tests compare two
    // readings.
    int connections()
    {
        return TestServer::scalar(
                   QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                  "WHERE VARIABLE_NAME = 'CONNECTIONS'"))
            .toInt();
    }

    QTemporaryDir logDir;
    SiteConfig config;
};

} // namespace

TEST_F(RemoteLogTest, textIsStoredCharacterForCharacter_overOneConnection)
{
    RemoteLog log(config);
    EXPECT_FALSE(log.connectionOpen()) << "closed until the first report";
    // A quote, a backslash, a real line break and double quotes: escaping that is missing or done
    // twice would change the stored text.
    const QString tricky =
        QStringLiteral("Erro ao Inserir VendItem -->000001-it's a \\ back'slash\nsecond line \"q\"");
    const int before = connections();
    log.AdicionaErro(tricky);
    EXPECT_TRUE(log.connectionOpen());
    // A null text still makes a row. The comparison below treats a null and an empty QString as
    // equal.
    log.AdicionaErro(QString());
    // The difference is exactly 1 only while reading the counter opens no connection of its own.
    EXPECT_EQ(connections() - before, 1) << "the second report reuses the connection";
    EXPECT_EQ(stored(), QStringList({tricky, QString()}));
    EXPECT_FALSE(localLog().contains(QStringLiteral("Segredo7")));
    EXPECT_TRUE(localLog().contains(QStringLiteral("enviado ao log remoto")));
}

TEST_F(RemoteLogTest, aRefusedInsertOrAMissingTable_losesTheLineQuietly)
{
    TestServer::exec(QStringLiteral("DROP TABLE quarvio.LOG_TEF"));
    RemoteLog log(config);
    log.AdicionaErro(QStringLiteral("perdida"));
    // The grant survives the dropped table, so the same RemoteLog can insert as soon as the table
    // is back. The next report follows at once on the real clock: a refused insert must not hold
    // it back.
    TestServer::runScript(QStringLiteral("quarvio"), testsupport::sqlFixture(QStringLiteral("quarvio")));
    log.AdicionaErro(QStringLiteral("guardada"));
    EXPECT_EQ(stored(), QStringList({"guardada"})) << "the connection survives a refused insert";
    EXPECT_TRUE(localLog().contains(QStringLiteral("perdida")));
}

TEST_F(RemoteLogTest, aServerThatIsDownOrSilent_holdsAReportForSecondsAtMost_andThenPausesForAMinute)
{
    // Port 0 lets the system pick a free port. Once closed, nobody listens there and a connection
    // is refused at once, while the silent server below makes the client wait for a greeting until
    // its timeout.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const int closedPort = closed.serverPort();
    closed.close();
    QTcpServer silent; // accepts (the kernel does) and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));

    QDateTime now = QDateTime::currentDateTimeUtc();
    for (int port : {closedPort, static_cast<int>(silent.serverPort())}) {
        SiteConfig unreachable = config;
        unreachable.hostName = QStringLiteral("127.0.0.1");
        unreachable.port = port;
        RemoteLog log(unreachable, [&now] { return now; });
        QElapsedTimer timer;
        timer.start();
        log.AdicionaErro(QStringLiteral("primeira"));
        // The timeout plus 3 seconds of slack for a slow machine.
        EXPECT_LT(timer.elapsed(), (RemoteLog::timeoutSeconds + 3) * 1000) << "port " << port;
        // The clock given to RemoteLog has not moved, so this report falls within the pause. The
        // silent server makes the bound telling, since another try there would wait for the
        // timeout.
        timer.restart();
        log.AdicionaErro(QStringLiteral("segunda"));
        EXPECT_LT(timer.elapsed(), 200) << "within the minute nothing is tried";
        now = now.addSecs(RemoteLog::pauseSeconds + 1);
    }
    // The local log keeps both texts, the one that failed and the one that was never tried.
    EXPECT_TRUE(localLog().contains(QStringLiteral("primeira")));
    EXPECT_TRUE(localLog().contains(QStringLiteral("segunda")));
}

TEST_F(RemoteLogTest, aConnectionThatTheServerKilledBetweenReports_isOpenedAgainAtOnce_andNoReportIsLost)
{
    QDateTime now = QDateTime::currentDateTimeUtc(); // frozen: a pause would hold every later report
    RemoteLog log(config, [&now] { return now; });
    log.AdicionaErro(QStringLiteral("antes"));
    ASSERT_TRUE(log.connectionOpen());
    for (const QString &report : {QStringLiteral("depois 1"), QStringLiteral("depois 2")}) {
        // Exactly one connection must be listed; its id is the one to kill.
        const QStringList ids = TestServer::column(
            QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'quarvio'"));
        ASSERT_EQ(ids.size(), 1);
        // The client is not told: it finds the connection dead when it next uses it, inside
        // AdicionaErro.
        TestServer::exec(QStringLiteral("KILL CONNECTION %1").arg(ids[0]));
        // A killed connection stays listed until its thread has ended: gone before the next round.
        QElapsedTimer gone;
        // Real time, because the clock in now is frozen; the limit keeps a thread that never ends
        // from hanging the test.
        gone.start();
        while (TestServer::scalar(
                   QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %1")
                       .arg(ids[0])) != u"0" &&
               gone.elapsed() < 60000)
            QThread::msleep(10);
        QElapsedTimer timer;
        timer.start();
        // One call has to notice the dead connection, open another and send the same report again.
        log.AdicionaErro(report);
        EXPECT_LT(timer.elapsed(), 2000);
    }
    log.AdicionaErro(QStringLiteral("mais uma"));
    // The exact list also shows that no report was stored twice by the reconnection.
    EXPECT_EQ(stored(), QStringList({"antes", "depois 1", "depois 2", "mais uma"}));
    EXPECT_FALSE(log.downSince().isValid());
    EXPECT_FALSE(localLog().contains(QStringLiteral("não enviado")));
    EXPECT_TRUE(localLog().contains(QStringLiteral("reconectando")));
}

TEST_F(RemoteLogTest, theCheck_provesTheLoginTheGrantAndTheTable_withoutWritingARow_andNamesWhatFails)
{
    // The folder is never created, so the path cannot exist.
    const QString missingCa = logDir.filePath(QStringLiteral("sumiu/ca.pem"));
    struct Case {
        const char *name;
        std::function<void(SiteConfig &)> arrange;
        QStringList named; // empty: reports can be stored
        // Whether the server sees an attempt at all. A refused login counts as one; an unreadable
        // certificate file must stop the check before it connects.
        bool connects;
    } cases[] = {
        {"all in order", [](SiteConfig &) {}, {}, true},
        {"an SSL_CA that is not there",
         [&](SiteConfig &c) { c.sslCa = missingCa; },
         {QStringLiteral("SSL_CA ") + missingCa + QStringLiteral(" não pode ser lido: não existe")},
         false},
        {"an SSL_CERT that is a folder",
         [&](SiteConfig &c) { c.sslCert = logDir.path(); },
         {QStringLiteral("SSL_CERT ") + logDir.path() + QStringLiteral(" não pode ser lido: é uma pasta")},
         false},
        {"a refused login",
         [](SiteConfig &c) { c.password = QStringLiteral("errada"); },
         {QStringLiteral("servidor localhost: Access denied for user 'quarvio'")},
         true},
        {"a grant to read, not to insert",
         [](SiteConfig &) {
             // SELECT is granted before INSERT is taken away, so the account keeps a right on the
             // table and the insert is what gets refused.
             TestServer::exec(QStringLiteral("GRANT SELECT ON quarvio.LOG_TEF TO 'quarvio'@'localhost'"));
             TestServer::exec(QStringLiteral("REVOKE INSERT ON quarvio.LOG_TEF FROM 'quarvio'@'localhost'"));
         },
         {QStringLiteral("a tabela quarvio.LOG_TEF de localhost recusa inserções: INSERT command denied")},
         true},
        {"LOG_TEF missing",
         [](SiteConfig &) { TestServer::exec(QStringLiteral("DROP TABLE quarvio.LOG_TEF")); },
         {QStringLiteral("a tabela quarvio.LOG_TEF de localhost recusa inserções:")},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the case before: the table comes back, and the revoke clears a SELECT left over
        // before INSERT is granted anew.
        TestServer::recreateSchema(QStringLiteral("quarvio"), QStringLiteral("quarvio"));
        TestServer::exec(QStringLiteral("REVOKE ALL PRIVILEGES, GRANT OPTION FROM 'quarvio'@'localhost'"));
        TestServer::exec(QStringLiteral("GRANT INSERT ON quarvio.LOG_TEF TO 'quarvio'@'localhost'"));
        SiteConfig site = config;
        c.arrange(site);
        const qsizetype logBefore = localLog().size();
        // Read before RemoteLog exists, so that an attempt made by its constructor would count
        // too.
        const int before = connections();
        RemoteLog log(site);
        // A new RemoteLog has its first check due at once, so no clock is needed.
        log.checkIfDue();
        EXPECT_EQ(connections() > before, c.connects) << "a file that cannot be read is not sent for";
        const QString said = localLog().mid(logBefore);
        if (c.named.isEmpty()) {
            EXPECT_EQ(log.problem(), QString());
            EXPECT_FALSE(log.downSince().isValid());
            EXPECT_TRUE(said.contains(QStringLiteral("Log remoto em ordem: localhost aceita relatórios")))
                << said.toStdString();
        } else {
            // A failed check marks the log as down, as a refused connection does.
            EXPECT_TRUE(log.downSince().isValid());
            for (const QString &name : c.named) {
                EXPECT_TRUE(log.problem().contains(name)) << log.problem().toStdString();
                EXPECT_TRUE(said.contains(name)) << said.toStdString();
            }
        }
        // After the case that drops LOG_TEF there is no table for stored() to read.
        if (TestServer::scalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                              "TABLE_SCHEMA = 'quarvio' AND TABLE_NAME = 'LOG_TEF'")) ==
            u"1") {
            EXPECT_EQ(stored(), QStringList()) << "the check writes no row";
        }
    }
}

TEST_F(RemoteLogTest, theCheck_runsFirstThenOnceAMinute_andAReportThatGetsThroughCountsAsOne)
{
    QDateTime now = QDateTime::currentDateTimeUtc();
    RemoteLog log(config, [&now] { return now; });
    // Later times are set from t0, not added up, so each step below can be read on its own.
    const QDateTime t0 = now;
    log.checkIfDue();
    ASSERT_EQ(log.problem(), QString());

    TestServer::exec(QStringLiteral("DROP TABLE quarvio.LOG_TEF"));
    now = t0.addSecs(30);
    log.checkIfDue();
    EXPECT_EQ(log.problem(), QString()) << "not due within the minute";
    now = t0.addSecs(RemoteLog::checkSeconds + 1);
    log.checkIfDue();
    EXPECT_TRUE(log.problem().contains(QStringLiteral("quarvio.LOG_TEF"))) << log.problem().toStdString();

    TestServer::runScript(QStringLiteral("quarvio"), testsupport::sqlFixture(QStringLiteral("quarvio")));
    now = t0.addSecs(RemoteLog::checkSeconds + 2);
    // One second after the failed check: a missing table does not hold reports back, and this one
    // clears the problem without waiting for the next check.
    log.AdicionaErro(QStringLiteral("de volta"));
    EXPECT_EQ(log.problem(), QString()) << "a stored report shows the log works again";
    EXPECT_FALSE(log.downSince().isValid());
    EXPECT_TRUE(localLog().contains(QStringLiteral("Log remoto disponível novamente")));

    TestServer::exec(QStringLiteral("DROP TABLE quarvio.LOG_TEF"));
    now = t0.addSecs(RemoteLog::checkSeconds + 40);
    log.checkIfDue();
    EXPECT_EQ(log.problem(), QString()) << "the report tried the server 38 s ago";
    // The report went out at checkSeconds + 2, so this is checkSeconds + 1 after it, just past
    // due.
    now = t0.addSecs(2 * RemoteLog::checkSeconds + 3);
    log.checkIfDue();
    EXPECT_FALSE(log.problem().isEmpty());
    // One line for the failure at checkSeconds + 1 and one for this new failure after the
    // recovery.
    EXPECT_EQ(localLog().count(QStringLiteral("Log remoto não aceita relatórios")), 2)
        << "said when it starts, not at every check";
    // No time has passed since the last check. The call after it comes a whole interval later and
    // meets the same fault, which adds no third line.
    log.checkIfDue();
    now = now.addSecs(RemoteLog::checkSeconds);
    log.checkIfDue();
    EXPECT_EQ(localLog().count(QStringLiteral("Log remoto não aceita relatórios")), 2)
        << localLog().toStdString();
}

TEST_F(RemoteLogTest, aServerThatRefusesTheLogin_isTriedAtMostOnceAMinute_byChecksAndReportsAlike)
{
    testsupport::FakeMysqlServer hostile; // refused at once: it asks for the password in clear
    SiteConfig refusing = config;
    refusing.hostName = QStringLiteral("127.0.0.1");
    refusing.port = hostile.port();
    QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime t0 = now;
    RemoteLog log(refusing, [&now] { return now; });
    log.checkIfDue();
    EXPECT_EQ(hostile.logins(), 1);
    // A configured port is part of the name given to the server; without one the text reads
    // "servidor localhost: ".
    EXPECT_TRUE(log.problem().startsWith(QStringLiteral("servidor 127.0.0.1:%1: ").arg(hostile.port())))
        << log.problem().toStdString();
    // The last step is one second before the pause ends. If held calls started the pause again,
    // the try expected at pauseSeconds + 1 would not happen.
    for (int seconds : {10, 30, RemoteLog::pauseSeconds - 1}) {
        now = t0.addSecs(seconds);
        log.AdicionaErro(QStringLiteral("na pausa"));
        log.checkIfDue();
    }
    EXPECT_EQ(hostile.logins(), 1) << "nothing is tried within the minute";
    now = t0.addSecs(RemoteLog::pauseSeconds + 1);
    log.checkIfDue();
    // The check just before used up the try and started a new pause, so this report is held and
    // the logins stay at 2, not 3.
    log.AdicionaErro(QStringLiteral("depois da pausa"));
    EXPECT_EQ(hostile.logins(), 2) << "one try when the minute is over";
    // Refused twice but logged once, as long as nothing has worked in between.
    EXPECT_EQ(localLog().count(QStringLiteral("Conexão com o log remoto recusada")), 1)
        << localLog().toStdString();
}

TEST_F(RemoteLogTest, thePackagedTableDefinition_takesTheReports_andIsTheOneTheGuideShows)
{
    // The fixture's table goes, so that the packaged script has to create the one under test.
    TestServer::exec(QStringLiteral("DROP TABLE quarvio.LOG_TEF"));
    TestServer::runScript(QStringLiteral("quarvio"), QStringLiteral(PRJTRAY_PACKAGING_DIR "/log_tef.sql"));
    RemoteLog log(config);
    log.checkIfDue();
    EXPECT_EQ(log.problem(), QString());
    log.AdicionaErro(QStringLiteral("Erro ao Inserir VendDevo -->0000001-recusada"));
    EXPECT_EQ(stored(), QStringList({"Erro ao Inserir VendDevo -->0000001-recusada"}));
    // The report carries only a text, yet its row must have a time.
    EXPECT_EQ(TestServer::scalar(
                  QStringLiteral("SELECT COUNT(*) FROM quarvio.LOG_TEF WHERE DATA_HORA IS NOT NULL")),
              QStringLiteral("1"));

    // The user guide shows the same statements, line for line.
    QFile sql(QStringLiteral(PRJTRAY_PACKAGING_DIR "/log_tef.sql"));
    QFile guide(QStringLiteral(PRJTRAY_PACKAGING_DIR "/../README.md"));
    ASSERT_TRUE(sql.open(QIODevice::ReadOnly) && guide.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(guide.readAll());
    // Each statement line must stand in the guide as a whole line, indented by four spaces as a
    // Markdown code block; comment lines of the script are left out.
    for (const QString &line : QString::fromUtf8(sql.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(QStringLiteral("--"))) {
            EXPECT_TRUE(readme.contains(QStringLiteral("\n    ") + line + u'\n')) << line.toStdString();
        }
    }
}

TEST_F(RemoteLogTest, goodNews_isStoredLikeAReport_butLoggedAsNews)
{
    RemoteLog log(config);
    // The row is the same as for an error; only the label in the local log tells the two apart.
    log.AdicionaNoticia(QStringLiteral("MIRSOL disponível novamente"));
    EXPECT_EQ(stored(), QStringList({"MIRSOL disponível novamente"}));
    EXPECT_TRUE(localLog().contains(
        QStringLiteral("Notícia da exportação (enviado ao log remoto): MIRSOL disponível novamente")));
    EXPECT_FALSE(localLog().contains(QStringLiteral("Erro da exportação")));
}
