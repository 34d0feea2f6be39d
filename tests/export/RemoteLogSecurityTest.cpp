// The remote log's connection as a security reviewer would try it: a verified TLS session when
// a CA is configured, and no password in clear to a server that asks for it.

#include "FakeMysqlServer.h"
#include "Log.h"
#include "RemoteLog.h"
#include "TestServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace prjtray;
using testsupport::TestServer;

namespace {

// Each test starts from a recreated quarvio schema, an account that may only insert, and a config
// aimed at the test server with the test CA. The tests compare what reached LOG_TEF, read through
// TestServer because the account itself has no SELECT, with what the local log in scratch says.
class RemoteLogSecurity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body, but TearDown still runs, so TearDown may rely only
        // on members that have their initial values.
        if (!TestServer::available()) GTEST_SKIP() << "no private server (run through ctest)";
        TestServer::pointClientsAtServer();
        TestServer::recreateSchema(QStringLiteral("quarvio"), QStringLiteral("quarvio"));
        // An account is a user name plus a host. A client on the loopback address can be matched
        // under either name, depending on whether the server resolves addresses, so both get the
        // same password and grant.
        for (const char *host : {"localhost", "127.0.0.1"}) {
            // Accounts are not part of a schema and outlive its recreation; CREATE USER would fail
            // on one left by an earlier test.
            TestServer::exec(
                QStringLiteral("DROP USER IF EXISTS 'quarvio'@'%1'").arg(QLatin1StringView(host)));
            TestServer::exec(QStringLiteral("CREATE USER 'quarvio'@'%1' IDENTIFIED BY 'Segredo7'")
                                 .arg(QLatin1StringView(host)));
            TestServer::exec(QStringLiteral("GRANT INSERT ON quarvio.LOG_TEF TO 'quarvio'@'%1'")
                                 .arg(QLatin1StringView(host)));
        }
        Log::open(scratch.filePath(QStringLiteral("prjTray.log")), false);
        config.enabled = true;
        // The address makes the client use TCP, where "localhost" would mean the Unix socket. It
        // is also the name that the server's certificate is checked against.
        config.hostName = QStringLiteral("127.0.0.1");
        config.port = TestServer::port();
        config.password = QStringLiteral("Segredo7");
        config.sslCa = tls(QStringLiteral("ca.pem"));
    }
    void TearDown() override
    {
        Log::close();
        // The certificate files belong to the server that the other tests use too. They are put
        // back here, while scratch, which holds the copies, still exists.
        if (serverCertificateChanged) {
            for (const char *name : {"server.pem", "server-key.pem"}) {
                QFile::remove(tls(QLatin1StringView(name)));
                QFile::copy(scratch.filePath(QLatin1StringView(name)), tls(QLatin1StringView(name)));
            }
            // The running server keeps its certificate in memory until this statement makes it
            // read the files again.
            TestServer::exec(QStringLiteral("FLUSH SSL"));
        }
    }

    static QString tls(const QString &name) { return TestServer::dir() + QStringLiteral("/tls/") + name; }
    // A failed assertion ends only this helper: the caller goes on, with the test already marked
    // failed.
    static void openssl(const QStringList &arguments)
    {
        QProcess p;
        p.start(QStringLiteral("openssl"), arguments);
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    // The key is left without a passphrase, so that neither openssl nor the server stops to ask
    // for one.
    static QStringList newKey()
    {
        return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    }
    QString scratchFile(const QString &name) const { return scratch.filePath(name); }

    // The server presents a certificate of the test CA for another host name from now on.
    void serveCertificateForAnotherHost()
    {
        // Both originals are copied before the flag is set and before anything is replaced. If a
        // copy fails, the helper returns with the flag false, and TearDown leaves the untouched
        // originals alone.
        for (const char *name : {"server.pem", "server-key.pem"})
            ASSERT_TRUE(QFile::copy(tls(QLatin1StringView(name)), scratchFile(QLatin1StringView(name))));
        serverCertificateChanged = true;
        openssl(QStringList{QStringLiteral("req")} + newKey() +
                QStringList{QStringLiteral("-keyout"), scratchFile(QStringLiteral("other-key.pem")),
                            QStringLiteral("-out"), scratchFile(QStringLiteral("other.csr")),
                            QStringLiteral("-subj"), QStringLiteral("/CN=outro.example")});
        // The host name goes in through an extension file, given to the signing step below with
        // -extfile.
        QFile ext(scratchFile(QStringLiteral("other.ext")));
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=DNS:outro.example\n");
        // Closing writes the buffered text out, before openssl reads the file from another
        // process.
        ext.close();
        // Signed by the same CA that the config names, so the chain verifies and only the host
        // name is left to refuse.
        openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                 scratchFile(QStringLiteral("other.csr")), QStringLiteral("-CA"),
                 tls(QStringLiteral("ca.pem")), QStringLiteral("-CAkey"), tls(QStringLiteral("ca-key.pem")),
                 QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                 scratchFile(QStringLiteral("other.pem")), QStringLiteral("-days"), QStringLiteral("30"),
                 QStringLiteral("-extfile"), scratchFile(QStringLiteral("other.ext"))});
        // QFile::copy does not overwrite, so the old pair must go first.
        QFile::remove(tls(QStringLiteral("server.pem")));
        QFile::remove(tls(QStringLiteral("server-key.pem")));
        ASSERT_TRUE(QFile::copy(scratchFile(QStringLiteral("other.pem")), tls(QStringLiteral("server.pem"))));
        ASSERT_TRUE(
            QFile::copy(scratchFile(QStringLiteral("other-key.pem")), tls(QStringLiteral("server-key.pem"))));
        TestServer::exec(QStringLiteral("FLUSH SSL"));
    }
    // A well-formed, self-signed CA that signed nothing the server presents: the file loads, and
    // only the verification of the chain can fail.
    QString anotherCa()
    {
        openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey() +
                QStringList{QStringLiteral("-keyout"), scratchFile(QStringLiteral("another-ca-key.pem")),
                            QStringLiteral("-out"), scratchFile(QStringLiteral("another-ca.pem")),
                            QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=another CA")});
        return scratchFile(QStringLiteral("another-ca.pem"));
    }

    QStringList stored()
    {
        return TestServer::column(QStringLiteral("SELECT DESCRICAO FROM quarvio.LOG_TEF ORDER BY ID"));
    }
    // The whole log so far. Callers note its size() before a step and take mid() after it, both
    // counted in QString characters, so accented text does not shift the cut.
    QString localLog() const
    {
        QFile f(scratch.filePath(QStringLiteral("prjTray.log")));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    // A counter for the whole server since its start, so only the difference between two readings
    // means something.
    static qint64 tlsSessions()
    {
        return TestServer::scalar(
                   QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                  "WHERE VARIABLE_NAME = 'SSL_ACCEPTS'"))
            .toLongLong();
    }

    QTemporaryDir scratch;
    SiteConfig config;
    bool serverCertificateChanged = false;
};

} // namespace

TEST_F(RemoteLogSecurity, withItsCaConfigured_reportsTravelOverAVerifiedEncryptedSession)
{
    // The stored row proves that the report arrived, the higher counter that a TLS session was
    // made meanwhile; neither shows both.
    const qint64 before = tlsSessions();
    RemoteLog log(config);
    log.AdicionaErro(QStringLiteral("cifrada"));
    EXPECT_EQ(stored(), QStringList({"cifrada"})) << localLog().toStdString();
    EXPECT_GT(tlsSessions(), before) << "the server took a TLS session";
}

TEST_F(RemoteLogSecurity, anUnknownCaAnotherHostNameOrNoTls_sendNothing_andTheLogSaysWhy)
{
    // Declared before the cases, because the last one's lambda reads its port by reference.
    testsupport::FakeMysqlServer plain; // offers no TLS, like a server started without it
    struct Case {
        const char *name;
        std::function<void(SiteConfig &)> arrange;
        const char *reason;
    } cases[] = {
        {"another CA's certificate configured", [&](SiteConfig &c) { c.sslCa = anotherCa(); },
         "não é de uma CA configurada"},
        {"a certificate for another host name", [&](SiteConfig &) { serveCertificateForAnotherHost(); },
         "não tem o nome 127.0.0.1"},
        {"a server without TLS", [&](SiteConfig &c) { c.port = plain.port(); }, "não oferece TLS"},
    };
    // The order matters: the certificate swapped in by the second case stays until TearDown, and
    // the third case does not meet it because it goes to the fake server.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SiteConfig refused = config;
        c.arrange(refused);
        const qsizetype logBefore = localLog().size();
        QDateTime now = QDateTime::currentDateTimeUtc();
        RemoteLog log(refused, [&now] { return now; });
        log.AdicionaErro(QStringLiteral("nao"));
        EXPECT_FALSE(log.connectionOpen());
        EXPECT_TRUE(log.downSince().isValid()) << "a refused connection pauses like a failed one";
        const QString said = localLog().mid(logBefore);
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.reason))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("Conexão com o log remoto recusada: ")))
            << said.toStdString();
    }
    // Checked once for the three cases together: a row from any of them would show here.
    EXPECT_EQ(stored(), QStringList());
    EXPECT_FALSE(plain.received().contains("Segredo7"));
    EXPECT_FALSE(localLog().contains(QStringLiteral("Segredo7")));
}

TEST_F(RemoteLogSecurity, aServerThatAsksForAPluginThatHandsThePasswordOver_getsNothing)
{
    using Switch = testsupport::FakeMysqlServer::Switch;
    struct Case {
        Switch to;
        const char *reason;
    } cases[] = {{Switch::ClearText, "texto claro"},
                 {Switch::Sha256, "pelo método sha256_password"},
                 {Switch::CachingSha2, "pelo método caching_sha2_password"},
                 {Switch::OldPassword, "recusado"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testsupport::FakeMysqlServer::pluginName(c.to));
        testsupport::FakeMysqlServer hostile(c.to);
        SiteConfig plain = config;
        // With no CA configured TLS is not demanded, so the refusal must come from the requested
        // plugin.
        plain.sslCa.clear();
        plain.port = hostile.port();
        const qsizetype logBefore = localLog().size();
        RemoteLog log(plain);
        log.AdicionaErro(QStringLiteral("nao"));
        // Without a login, the two checks that follow would pass on an empty conversation.
        EXPECT_GE(hostile.logins(), 1) << "the login reached the point where the switch was asked";
        // No bytes at all after the switch, which also rules out a scrambled or encrypted form of
        // the password.
        EXPECT_EQ(hostile.receivedAfterSwitch(), QByteArray());
        EXPECT_FALSE(hostile.received().contains("Segredo7"));
        const QString said = localLog().mid(logBefore);
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.reason))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("nenhuma senha enviada"))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("sem criptografia verificada")))
            << "without a CA the log says once that the remote log is not encrypted";
    }
}
