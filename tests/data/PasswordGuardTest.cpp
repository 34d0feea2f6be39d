// The password guard as an impostor meets it: a server that answers the login with a switch to
// a SHA-256 plugin and offers its own RSA key, or to mysql_old_password. The SHA-256 plugins do
// their work over the Unix socket (the machine's own server) and write nothing anywhere else;
// mysql_old_password writes nothing anywhere.

#include "PasswordGuard.h"
#include "DataModule.h"
#include "FakeMysqlServer.h"

#include <QSqlDatabase>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace prjtray;
using testsupport::FakeMysqlServer;

TEST(PasswordGuard, theSha256Plugins_answerOverTheLocalSocket_andSendNothingOverTcp_andOldPasswordNowhere)
{
    guardPasswords();
    // Without the guard in place the cases below would prove nothing, so the test stops here.
    ASSERT_TRUE(passwordGuardInPlace());
    QTemporaryDir dir;
    using Switch = FakeMysqlServer::Switch;
    // Each plugin is met over both transports. Only the two SHA-256 plugins on the socket may
    // answer; the old password plugin is refused even there.
    struct Case {
        Switch to;
        bool overSocket;
        bool answers;
    } cases[] = {{Switch::Sha256, true, true},       {Switch::Sha256, false, false},
                 {Switch::CachingSha2, true, true},  {Switch::CachingSha2, false, false},
                 {Switch::OldPassword, true, false}, {Switch::OldPassword, false, false}};
    for (const Case &c : cases) {
        const QString plugin = QString::fromLatin1(FakeMysqlServer::pluginName(c.to));
        SCOPED_TRACE(plugin.toStdString() + (c.overSocket ? " over the socket" : " over TCP"));
        const QString socket = dir.filePath(QStringLiteral("impostor.sock"));
        // Declared outside the connection's block, so the server outlives the connection and is
        // gone before the next case, which may reuse the socket path.
        std::optional<FakeMysqlServer> impostor;
        if (c.overSocket)
            impostor.emplace(c.to, socket);
        else
            impostor.emplace(c.to);
        const QString name = uniqueConnectionName(QStringLiteral("guard"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
            QString options = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=30;MYSQL_OPT_READ_TIMEOUT=30");
            if (c.overSocket) {
                db.setHostName(QStringLiteral("localhost"));
                options += QStringLiteral(";UNIX_SOCKET=") + socket;
            } else {
                db.setHostName(QStringLiteral("127.0.0.1"));
                db.setPort(impostor->port());
            }
            db.setConnectOptions(options);
            db.setUserName(QStringLiteral("caixa"));
            db.setPassword(QStringLiteral("Segredo7"));
            // Drops a reason that an earlier login on this thread may have left, so the one taken
            // after open belongs to this case.
            takePasswordRefusal();
            EXPECT_FALSE(db.open()) << "the impostor never ends the login";
            const QString refusal = takePasswordRefusal();
            // An empty receivedAfterSwitch would also come from a client that never connected;
            // this rules that out.
            EXPECT_GE(impostor->logins(), 1) << "the login reached the switch";
            if (c.answers) {
                EXPECT_FALSE(impostor->receivedAfterSwitch().isEmpty()) << "the library's plugin answered";
                EXPECT_EQ(refusal, QString());
            } else {
                EXPECT_EQ(impostor->receivedAfterSwitch(), QByteArray());
                EXPECT_TRUE(refusal.contains(QStringLiteral("método ")) && refusal.contains(plugin) &&
                            refusal.contains(QStringLiteral("nenhuma senha enviada")))
                    << refusal.toStdString();
            }
        }
        // Called after the block has destroyed db, because Qt wants no connection object in use
        // when its name is removed.
        QSqlDatabase::removeDatabase(name);
    }
}

TEST(PasswordGuard, aRefusalOnAnotherThread_isThatThreadsAlone)
{
    guardPasswords();
    ASSERT_TRUE(passwordGuardInPlace());
    FakeMysqlServer impostor(FakeMysqlServer::Switch::Sha256);
    takePasswordRefusal();
    QString theirs;
    // Two signals fix the order: the other thread is refused, this thread takes and finds nothing,
    // then the other takes its own reason. A reason shared between threads would turn up in the
    // first take and be missing from the second.
    std::promise<void> refusedThere, mineTaken;
    // The connection is made, used and removed inside the lambda, since Qt ties a connection to
    // the thread that created it.
    std::thread other([&] {
        const QString name = uniqueConnectionName(QStringLiteral("guard"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(impostor.port());
            db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=30;MYSQL_OPT_READ_TIMEOUT=30"));
            db.setUserName(QStringLiteral("caixa"));
            db.setPassword(QStringLiteral("Segredo7"));
            db.open();
            refusedThere.set_value();
            mineTaken.get_future().wait(); // this thread's reason must outlive the other's take
            theirs = takePasswordRefusal();
        }
        QSqlDatabase::removeDatabase(name);
    });
    refusedThere.get_future().wait();
    EXPECT_EQ(takePasswordRefusal(), QString()) << "this thread made no login";
    mineTaken.set_value();
    // After the join, theirs can be read without a lock.
    other.join();
    EXPECT_TRUE(theirs.contains(QStringLiteral("sha256_password"))) << theirs.toStdString();
}
