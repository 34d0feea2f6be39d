#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using prjtray::SingleInstance;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR"); // a window started from su or ssh
    }
    void TearDown() override
    {
        if (!saved.isNull()) qputenv("XDG_RUNTIME_DIR", saved);
    }
    static void pump(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    static SingleInstance::Answer ask(const SingleInstance &guard)
    {
        // The answer needs the listener's events: ask from a socket of our own.
        QLocalSocket socket;
        socket.connectToServer(guard.socketPath());
        if (!socket.waitForConnected(1000)) return SingleInstance::Answer::NoAnswer;
        socket.write("show\n");
        socket.flush();
        QElapsedTimer timer;
        timer.start();
        while (!socket.canReadLine() && timer.elapsed() < 3000) pump(10);
        const QByteArray answer = socket.readLine().trimmed();
        return answer == "headless" ? SingleInstance::Answer::Headless : SingleInstance::Answer::NoAnswer;
    }

    QByteArray saved;
    QTemporaryDir dir;
};

} // namespace

TEST_F(SingleInstanceTest, withoutARuntimeFolder_theSocketLivesBesideTheLock_whateverOthersPlantInTmp)
{
    const QString folder = dir.path() + u'/';
    // What another user could plant in the shared temporary folder beforehand.
    QLocalServer squatter;
    const QString old = QDir::tempPath() + QStringLiteral("/prjTray-%1-squat.sock").arg(::geteuid());
    QLocalServer::removeServer(old);
    ASSERT_TRUE(squatter.listen(old));

    SingleInstance guard(folder);
    EXPECT_TRUE(guard.socketPath().startsWith(folder)) << guard.socketPath().toStdString();
    ASSERT_TRUE(guard.tryLock());
    ASSERT_TRUE(guard.listen([] { return false; }));
    EXPECT_EQ(ask(guard), SingleInstance::Answer::Headless);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(guard.socketPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "only the monitor's user reaches it";
}

TEST_F(SingleInstanceTest, aLongFolderUsesAPrivateFolder_andRefusesOneThatAnotherUserMadeFirst)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
    const QString folder = dir.path() + u'/' + QString(100, u'p') + u'/';
    QDir().mkpath(folder);
    const QString privateFolder = QDir::tempPath() + QStringLiteral("/prjTray-%1").arg(::geteuid());
    QDir(privateFolder).removeRecursively();
    ASSERT_TRUE(QDir().mkdir(privateFolder));
    ASSERT_EQ(::chown(QFile::encodeName(privateFolder).constData(), 65534, 65534), 0); // planted
    {
        SingleInstance guard(folder);
        EXPECT_TRUE(guard.socketPath().isEmpty()) << "not a folder of someone else's";
        EXPECT_FALSE(guard.listen([] { return false; }));
        EXPECT_EQ(guard.askRunningInstance(500), SingleInstance::Answer::NoAnswer);
    }
    ASSERT_TRUE(QDir(privateFolder).removeRecursively());
    SingleInstance guard(folder);
    EXPECT_TRUE(guard.socketPath().startsWith(privateFolder)) << guard.socketPath().toStdString();
    ASSERT_TRUE(guard.tryLock());
    ASSERT_TRUE(guard.listen([] { return false; }));
    EXPECT_EQ(ask(guard), SingleInstance::Answer::Headless);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(privateFolder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, aThousandSilentClientsAndAnEndlessLine_costNothingLasting)
{
    SingleInstance guard(dir.path() + u'/');
    ASSERT_TRUE(guard.tryLock());
    ASSERT_TRUE(guard.listen([] { return false; }));
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < 1000; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(guard.socketPath());
        if (i % 50 == 0) pump(5);
    }
    pump(1000); // the listener takes them in, and turns away what it does not keep
    QLocalSocket endless;
    endless.connectToServer(guard.socketPath());
    pump(200); // kept, or turned away: either way it costs nothing lasting
    EXPECT_LE(guard.clients(), 16);
    endless.write(QByteArray(1 << 20, 'x')); // never a line break
    endless.flush();
    pump(6000); // the silent ones time out
    EXPECT_EQ(guard.clients(), 0);
    EXPECT_EQ(ask(guard), SingleInstance::Answer::Headless) << "a second start is still answered";
}
