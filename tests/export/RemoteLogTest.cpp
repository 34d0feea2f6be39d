#include "RemoteLog.h"
#include "Log.h"
#include "TestServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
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
    const QString tricky =
        QStringLiteral("Erro ao Inserir VendItem -->000001-it's a \\ back'slash\nsecond line \"q\"");
    const int before = connections();
    log.AdicionaErro(tricky);
    EXPECT_TRUE(log.connectionOpen());
    log.AdicionaErro(QString());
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
    TestServer::runScript(QStringLiteral("quarvio"), testsupport::sqlFixture(QStringLiteral("quarvio")));
    log.AdicionaErro(QStringLiteral("guardada"));
    EXPECT_EQ(stored(), QStringList({"guardada"})) << "the connection survives a refused insert";
    EXPECT_TRUE(localLog().contains(QStringLiteral("perdida")));
}

TEST_F(RemoteLogTest, aServerThatIsDownOrSilent_holdsAReportForSecondsAtMost_andThenPausesForAMinute)
{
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
        EXPECT_LT(timer.elapsed(), (RemoteLog::timeoutSeconds + 3) * 1000) << "port " << port;
        timer.restart();
        log.AdicionaErro(QStringLiteral("segunda"));
        EXPECT_LT(timer.elapsed(), 200) << "within the minute nothing is tried";
        now = now.addSecs(RemoteLog::pauseSeconds + 1);
    }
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
        const QStringList ids = TestServer::column(
            QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'quarvio'"));
        ASSERT_EQ(ids.size(), 1);
        TestServer::exec(QStringLiteral("KILL CONNECTION %1").arg(ids[0]));
        // A killed connection stays listed until its thread has ended: gone before the next round.
        QElapsedTimer gone;
        gone.start();
        while (TestServer::scalar(
                   QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %1")
                       .arg(ids[0])) != u"0" &&
               gone.elapsed() < 60000)
            QThread::msleep(10);
        QElapsedTimer timer;
        timer.start();
        log.AdicionaErro(report);
        EXPECT_LT(timer.elapsed(), 2000);
    }
    log.AdicionaErro(QStringLiteral("mais uma"));
    EXPECT_EQ(stored(), QStringList({"antes", "depois 1", "depois 2", "mais uma"}));
    EXPECT_FALSE(log.downSince().isValid());
    EXPECT_FALSE(localLog().contains(QStringLiteral("não enviado")));
    EXPECT_TRUE(localLog().contains(QStringLiteral("reconectando")));
}
