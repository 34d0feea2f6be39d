#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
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
    // Events until `done`; the long limit is only a safety net for a machine that is slow or busy.
    static bool pumpUntil(const std::function<bool()> &done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    static SingleInstance::Answer ask(const SingleInstance &guard)
    {
        // The answer needs the listener's events: ask from a socket of our own.
        QLocalSocket socket;
        socket.connectToServer(guard.socketPath());
        if (!socket.waitForConnected(30000)) return SingleInstance::Answer::NoAnswer;
        socket.write("show\n");
        socket.flush();
        QElapsedTimer timer;
        timer.start();
        while (!socket.canReadLine() && timer.elapsed() < 60000) pump(10);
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

TEST_F(SingleInstanceTest, aLongFolder_listensInAPrivateFolderNobodyCouldTakeFirst_andSecondStartsFindIt)
{
    const QString folder = dir.path() + u'/' + QString(100, u'p') + u'/';
    QDir().mkpath(folder);
    // What another user could plant at the names a monitor could once be found under.
    const QString planted = QDir::tempPath() + QStringLiteral("/prjTray-%1").arg(::geteuid());
    QDir(planted).removeRecursively();
    ASSERT_TRUE(QDir().mkdir(planted));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
    }

    SingleInstance guard(folder);
    ASSERT_TRUE(guard.tryLock());
    ASSERT_TRUE(guard.listen([] { return false; }));
    const QString privateFolder = QFileInfo(guard.socketPath()).path();
    EXPECT_NE(privateFolder, planted);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(privateFolder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ask(guard), SingleInstance::Answer::Headless);

    SingleInstance second(folder);
    EXPECT_FALSE(second.tryLock());
    EXPECT_TRUE(second.lockProblem().isEmpty()) << "another instance, not a problem";
    SingleInstance::Answer answer = SingleInstance::Answer::NoAnswer;
    // Asked from another thread, as a second process would, while this one answers.
    std::unique_ptr<QThread> asker(QThread::create([&] { answer = second.askRunningInstance(3000); }));
    asker->start();
    while (!asker->isFinished()) pump(10);
    EXPECT_EQ(answer, SingleInstance::Answer::Headless);
    QDir(planted).removeRecursively();
}

TEST_F(SingleInstanceTest, aRuntimeFolderOfAnotherUser_orALockThatCannotBeOpened_isNeverTrusted)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
    QTemporaryDir runtime;
    ASSERT_EQ(::chown(QFile::encodeName(runtime.path()).constData(), 65534, 65534), 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    SingleInstance guard(dir.path() + u'/');
    EXPECT_FALSE(guard.socketPath().startsWith(runtime.path())) << guard.socketPath().toStdString();

    SingleInstance nowhere(dir.path() + QStringLiteral("/nao-existe/"));
    EXPECT_FALSE(nowhere.tryLock());
    EXPECT_FALSE(nowhere.lockProblem().isEmpty()) << "said, not taken for a running instance";
}

TEST_F(SingleInstanceTest, aThousandSilentClientsAndAnEndlessLine_costNothingLasting)
{
    SingleInstance guard(dir.path() + u'/');
    ASSERT_TRUE(guard.tryLock());
    ASSERT_TRUE(guard.listen([] { return false; }));
    // A silent client that came first times out first: while it is still there, the endless
    // one cannot have been dropped for its time.
    QLocalSocket earlier;
    earlier.connectToServer(guard.socketPath());
    ASSERT_TRUE(pumpUntil([&] { return guard.clients() == 1; }));
    QLocalSocket endless;
    endless.connectToServer(guard.socketPath());
    ASSERT_TRUE(pumpUntil([&] { return guard.clients() == 2; })) << "kept: a client like any other";
    endless.write(QByteArray(1 << 20, 'x')); // never a line break
    endless.flush();
    EXPECT_TRUE(pumpUntil([&] { return guard.clients() < 2; }));
    // The earlier one is still served: the endless one went for its line, not its time.
    earlier.write("show\n");
    earlier.flush();
    EXPECT_TRUE(
        pumpUntil([&] { return earlier.canReadLine() || earlier.state() != QLocalSocket::ConnectedState; }));
    EXPECT_EQ(earlier.readLine().trimmed(), QByteArray("headless"))
        << "dropped past a short line, before its time-out";
    EXPECT_TRUE(pumpUntil([&] { return guard.clients() == 0; }));

    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < 1000; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(guard.socketPath());
        if (i % 50 == 0) pump(5);
    }
    pump(1000); // the listener takes them in, and turns away what it does not keep
    EXPECT_LE(guard.clients(), 16);
    EXPECT_TRUE(pumpUntil([&] { return guard.clients() == 0; })) << "the silent ones time out";
    EXPECT_EQ(ask(guard), SingleInstance::Answer::Headless) << "a second start is still answered";
}

TEST_F(SingleInstanceTest, aStatusQuestion_isAnsweredWhileTheGuiThreadIsHeld_andShowStillRunsOnIt)
{
    SingleInstance guard(dir.path() + u'/');
    ASSERT_TRUE(guard.tryLock());
    QThread *shownOn = nullptr;
    ASSERT_TRUE(guard.listen([&shownOn] {
        shownOn = QThread::currentThread();
        return true;
    }));
    guard.setStatusProvider([] { return QByteArray(R"({"state":"ok"})"); });

    // This thread runs no events from here until it has its answer, as a pass held in a
    // statement does not.
    EXPECT_EQ(guard.askStatus(60000), QByteArray(R"({"state":"ok"})"));

    SingleInstance second(dir.path() + u'/');
    SingleInstance::Answer answer = SingleInstance::Answer::NoAnswer;
    std::unique_ptr<QThread> asker(QThread::create([&] { answer = second.askRunningInstance(60000); }));
    asker->start();
    ASSERT_TRUE(pumpUntil([&] { return asker->isFinished(); }));
    EXPECT_EQ(answer, SingleInstance::Answer::Shown);
    EXPECT_EQ(shownOn, QThread::currentThread()) << "the window is the GUI thread's";
}

TEST_F(SingleInstanceTest, aReplacedInstanceThatEndedUnreaped_handsOverItsLockAtOnce)
{
    const pid_t old = ::fork();
    ASSERT_GE(old, 0);
    if (old == 0) {
        SingleInstance instance(dir.path() + u'/');
        ::_exit(instance.tryLock() ? 0 : 1);
    }
    // Ended, and left unreaped: its pid still answers, as a zombie does.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(old), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(info.si_status, 0);
    ASSERT_EQ(::kill(old, 0), 0);

    SingleInstance replacement(dir.path() + u'/');
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(replacement.lockAfter(old, 10));
    EXPECT_LT(timer.elapsed(), 3000);
    ::waitpid(old, nullptr, 0);
}
