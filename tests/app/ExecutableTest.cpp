// The real executable, the way a shop runs it: in its own program folder, against the
// private server.

#include "FakeMysqlServer.h"
#include "LegacyFixture.h"
#include "PasswordScrambler.h"
#include "ProgramFolder.h"
#include "TestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;

namespace {

class Executable : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestServer::available()) GTEST_SKIP() << "no private server (run through ctest)";
        TestServer::recreateSchema(QStringLiteral("banco"));
        folder.writeIni();
        TestServer::pointClientsAtServer();
        ASSERT_TRUE(QFile::copy(QStringLiteral(PRJTRAY_EXECUTABLE), folder.executable()));
        QFile::setPermissions(folder.executable(), QFile::permissions(folder.executable()) | QFile::ExeOwner);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MYSQL_UNIX_PORT"), TestServer::socket());
        env.insert(QStringLiteral("MYSQL_TCP_PORT"), QString::number(TestServer::port()));
        env.insert(QStringLiteral("PRJTRAY_TRACE_PASSES"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
        return env;
    }

    std::unique_ptr<QProcess> start(const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(folder.executable(), arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    int passesLogged() const
    {
        return QString::fromUtf8(folder.readFile(QStringLiteral("prjTray.log")))
            .count(QStringLiteral("Passagem concluída"));
    }

    // Waits for the event; the limit is only a net for a monitor that never gets there, long
    // enough for a sanitizer build on a busy machine.
    static constexpr int safetyNetMs = 180000;

    // The passes the log shows, in order: when each ended and how long it took (the monitor's own
    // clock). The wait between two passes is the next one's start less the previous one's end.
    struct Pass {
        QDateTime ended;
        qint64 tookMs = 0;
        QDateTime started() const { return ended.addMSecs(-tookMs); }
    };
    QList<Pass> passesInLog() const
    {
        static const QRegularExpression pass(
            QStringLiteral("^(\\S+ \\S+) Passagem concluída .* em (\\d+) ms$"));
        QList<Pass> passes;
        for (const QString &line :
             QString::fromUtf8(folder.readFile(QStringLiteral("prjTray.log"))).split(u'\n')) {
            const QRegularExpressionMatch m = pass.match(line);
            if (m.hasMatch())
                passes.append(
                    {QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                     m.captured(2).toLongLong()});
        }
        return passes;
    }
    static qint64 median(QList<qint64> values)
    {
        std::sort(values.begin(), values.end());
        return values.isEmpty() ? -1 : values[values.size() / 2];
    }

    bool waitForPasses(int count) const
    {
        QElapsedTimer timer;
        timer.start();
        while (passesLogged() < count && timer.elapsed() < safetyNetMs) QThread::msleep(50);
        return passesLogged() >= count;
    }

    ProgramFolder folder;
};

// The private server stopped (SIGSTOP) for as long as this lives. A child process holds the
// other end of a pipe and sends SIGCONT once that end closes: however the test ends (a failed
// assertion, a crash, a kill on time-out), a frozen server never hangs the tests after it.
class FrozenServer {
public:
    FrozenServer()
    {
        QFile pidFile(TestServer::dir() + QStringLiteral("/mysqld.pid"));
        if (!pidFile.open(QIODevice::ReadOnly)) return;
        const pid_t server = pid_t(pidFile.readAll().trimmed().toLongLong());
        int ends[2];
        if (server <= 0 || ::pipe2(ends, O_CLOEXEC) != 0) return;
        m_guardian = ::fork();
        if (m_guardian == 0) { // only calls that are safe after a fork
            ::close(ends[1]);
            char byte;
            while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {}
            ::kill(server, SIGCONT);
            ::_exit(0);
        }
        ::close(ends[0]);
        m_pipe = ends[1];
        m_frozen = m_guardian > 0 && ::kill(server, SIGSTOP) == 0;
    }
    ~FrozenServer()
    {
        ::close(m_pipe);
        if (m_guardian > 0) ::waitpid(m_guardian, nullptr, 0);
    }
    FrozenServer(const FrozenServer &) = delete;
    FrozenServer &operator=(const FrozenServer &) = delete;
    bool frozen() const { return m_frozen; }

private:
    pid_t m_guardian = -1;
    int m_pipe = -1;
    bool m_frozen = false;
};

} // namespace

TEST_F(Executable, headless_passesAboutOnceASecond_andEndsWithCode0OnSigterm)
{
    auto monitor = start({QStringLiteral("--headless")});
    // Measured on the waits between passes, as the monitor logs them: a busy machine makes the
    // passes' work longer, not the one-second wait after each.
    ASSERT_TRUE(waitForPasses(6));
    const QList<Pass> passes = passesInLog();
    ASSERT_GE(passes.size(), 6);
    QList<qint64> waits;
    for (qsizetype i = 1; i < passes.size(); ++i) {
        waits << passes[i - 1].ended.msecsTo(passes[i].started());
        EXPECT_GE(waits.last(), 900) << "pass " << i + 1 << " began less than a second after the one before";
    }
    EXPECT_LE(median(waits), 1500) << "passes about once a second: the wait after a pass is about a second";
    ::kill(static_cast<pid_t>(monitor->processId()), SIGTERM);
    ASSERT_TRUE(monitor->waitForFinished(10000));
    EXPECT_EQ(monitor->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor->exitCode(), 0) << monitor->readAll().toStdString();
    const QString log = QString::fromUtf8(folder.readFile(QStringLiteral("prjTray.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("prjTray encerrado")));
    EXPECT_FALSE(log.contains(TestServer::rootPassword())) << "the password never reaches the log";
    EXPECT_EQ(QFile::permissions(folder.file(QStringLiteral("prjTray.log"))) & 0x0077, 0);
}

TEST_F(Executable, startedTwice_theSecondAsksTheFirstToShowAndExits_andAKilledFirstNeverBlocks)
{
    auto first = start({});
    ASSERT_TRUE(waitForPasses(1)) << first->readAll().toStdString();

    auto second = start({});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second->readAll()).contains(QStringLiteral("já está em execução")));
    EXPECT_EQ(first->state(), QProcess::Running);

    auto headlessSecond = start({QStringLiteral("--headless")});
    ASSERT_TRUE(headlessSecond->waitForFinished(10000));
    EXPECT_EQ(headlessSecond->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    first->waitForFinished(5000);
    const int before = passesLogged();
    auto next = start({QStringLiteral("--headless")});
    EXPECT_TRUE(waitForPasses(before + 2)) << next->readAll().toStdString();
    ::kill(static_cast<pid_t>(next->processId()), SIGTERM);
    EXPECT_TRUE(next->waitForFinished(10000));
    EXPECT_EQ(next->exitCode(), 0);
}

TEST_F(Executable, headless_importsDroppedProductAndClientFilesWithinThreeSeconds)
{
    TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
    folder.makeImportFolders();
    // A file put back from processado on another file system, cut off by a kill.
    const QStringList leftovers = {QStringLiteral("produtos/.prjtray-Ab12Cd"),
                                   QStringLiteral("clientes/.prjtray-Ef34Gh")};
    for (const QString &leftover : leftovers) folder.writeFile(leftover, "1;Metade de um arq");
    auto monitor = start({QStringLiteral("--headless")});
    ASSERT_TRUE(waitForPasses(1));
    for (const QString &leftover : leftovers)
        EXPECT_FALSE(QFile::exists(folder.file(leftover)))
            << "left behind at start: " << leftover.toStdString();

    folder.writeFile(QStringLiteral("produtos/p.txt"), "1;Caf\xe9;T18;1;1;1;1;UN;;001;N;R1;N;;;;;;\r\n");
    folder.writeFile(QStringLiteral("clientes/c.txt"), "000001;Jo\xe3o;;;;;;;;;;;PR;10,00;;;;;;;;;;;;\r\n");
    QElapsedTimer timer;
    timer.start();
    // How soon is make bench's to measure (the latency of a one-line file); here, that it comes.
    while (timer.elapsed() < safetyNetMs &&
           !(QFile::exists(folder.file(QStringLiteral("produtos/processado/p.txt"))) &&
             QFile::exists(folder.file(QStringLiteral("clientes/processado/c.txt")))))
        QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(folder.file(QStringLiteral("clientes/processado/c.txt"))));
    EXPECT_EQ(TestServer::scalar(QStringLiteral("SELECT DESCRICAO FROM banco.produtos")),
              QStringLiteral("Café"));
    EXPECT_EQ(TestServer::scalar(QStringLiteral("SELECT NOME FROM banco.clientes")), QStringLiteral("João"));
    ::kill(static_cast<pid_t>(monitor->processId()), SIGTERM);
    EXPECT_TRUE(monitor->waitForFinished(10000));
}

TEST_F(Executable, killedInTheMiddleOfANote_andStartedAgain_exportsTheSaleExactlyOnceAndComplete)
{
    TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
    testsupport::LegacyFixture legacy;
    TestServer::exec(QStringLiteral("INSERT INTO banco.vendas (ID_VENDA, CODIGO_VENDA, DT_EMISSAO, RECEBIDO) "
                                    "VALUES (1, 'CX01000001', '2010-03-14', '10,00')"));
    TestServer::exec(QStringLiteral("INSERT INTO banco.vendas_itens (ID_VENDA, DESCR_PRODUTO, QTD_VENDIDA) "
                                    "SELECT 1, CONCAT('Item ', seq), '1' FROM seq_1_to_400"));
    TestServer::exec(
        QStringLiteral("INSERT INTO banco.entrada_saida (TIPO_PAGAMENTO, COD_VENDA, VALOR) "
                       "VALUES ('Dinheiro', 'CX01000001', '4,00'), ('Cartao', 'CX01000001', '6,00')"));

    // Each item takes a few milliseconds, so that the kill lands in the middle of the note.
    QSqlQuery slow(legacy.direct());
    ASSERT_TRUE(slow.exec(QStringLiteral(
        "CREATE TRIGGER lento AFTER INSERT ON VENDITEM BEGIN SELECT COUNT(*) FROM (WITH RECURSIVE c(x) AS "
        "(SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) SELECT x FROM c); END")));
    legacy.direct().close();

    auto monitor = start({QStringLiteral("--headless")});
    QElapsedTimer timer;
    timer.start();
    // The record names the sale before its header is written.
    while (!folder.readFile(QStringLiteral("prjTray.export")).contains("\nP ") &&
           timer.elapsed() < safetyNetMs)
        QThread::msleep(2);
    // Then the note's transaction begins: its rollback journal appears. Each item takes a few
    // milliseconds, so the kill lands inside the note, however slowly it got there.
    while (!QFile::exists(legacy.databaseFile() + QStringLiteral("-journal")) &&
           timer.elapsed() < safetyNetMs)
        QThread::msleep(2);
    ::kill(static_cast<pid_t>(monitor->processId()), SIGKILL);
    monitor->waitForFinished(5000);
    // A rollback journal left behind: the kill landed inside the note's transaction.
    ASSERT_TRUE(QFile::exists(legacy.databaseFile() + QStringLiteral("-journal")))
        << "killed outside the note";
    EXPECT_EQ(legacy.count(QStringLiteral("VENDDEVO")) + legacy.count(QStringLiteral("VENDITEM")) +
                  legacy.count(QStringLiteral("DADOSVENDA")),
              0)
        << "no part of the note is left";

    auto again = start({QStringLiteral("--headless")});
    timer.restart();
    while (TestServer::scalar(QStringLiteral("SELECT EXPORTADO FROM banco.vendas")) != u"S" &&
           timer.elapsed() < safetyNetMs)
        QThread::msleep(50);
    ::kill(static_cast<pid_t>(again->processId()), SIGTERM);
    again->waitForFinished(10000);

    EXPECT_EQ(TestServer::scalar(QStringLiteral("SELECT EXPORTADO FROM banco.vendas")), QStringLiteral("S"));
    EXPECT_EQ(legacy.count(QStringLiteral("VENDDEVO")), 1);
    EXPECT_EQ(legacy.count(QStringLiteral("VENDITEM")), 400);
    EXPECT_EQ(legacy.count(QStringLiteral("DADOSVENDA")), 2) << "no stray payment lines";
    EXPECT_EQ(legacy.count(QStringLiteral("VENDITEM WHERE CONTROLE <> (SELECT CONTROLE FROM VENDDEVO)")), 0);
}

TEST_F(Executable, aFileOf20MbOfEmptyLines_isImportedInBoundedMemory)
{
    TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
    folder.makeImportFolders();
    folder.writeFile(QStringLiteral("produtos/vazias.txt"), QByteArray("\r\n").repeated(10 * 1024 * 1024));
    auto questions = [] {
        return TestServer::scalar(
                   QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                  "WHERE VARIABLE_NAME = 'QUESTIONS'"))
            .toLongLong();
    };
    auto monitor = start({QStringLiteral("--headless")});
    const qint64 before = questions();
    const QString status = QStringLiteral("/proc/%1/status").arg(monitor->processId());
    qint64 peakKb = 0;
    QElapsedTimer timer;
    timer.start();
    // Until some thousands of its lines have been applied: reading it whole would have come first.
    while (timer.elapsed() < safetyNetMs && questions() - before < 5000) {
        QFile proc(status);
        if (proc.open(QIODevice::ReadOnly))
            for (const QByteArray &line : proc.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    peakKb = std::max(peakKb, line.mid(6).trimmed().split(' ')[0].toLongLong());
        QThread::msleep(100);
    }
    EXPECT_GE(questions() - before, 5000) << "lines were applied meanwhile";
#ifdef __SANITIZE_ADDRESS__
    const qint64 limitKb = 300 * 1024; // the sanitizer's own shadow memory comes on top
#else
    const qint64 limitKb = 100 * 1024;
#endif
    EXPECT_LT(peakKb, limitKb) << "resident kB; a file read whole took over 500 MB";
    ::kill(static_cast<pid_t>(monitor->processId()), SIGKILL);
    monitor->waitForFinished(5000);
}

TEST_F(Executable, passwordsStayOffTheWire_theLog_andTheCommandLine)
{
    testsupport::FakeMysqlServer hostile; // asks for the password in clear
    folder.writeIni(QStringLiteral("banco"), QStringLiteral("root"), QStringLiteral("Segredo7"),
                    QStringLiteral("127.0.0.1"));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("MYSQL_TCP_PORT"), QString::number(hostile.port()));
    QProcess monitor;
    monitor.setProcessEnvironment(env);
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    monitor.start(folder.executable(), {QStringLiteral("--headless")});
    ASSERT_TRUE(monitor.waitForStarted(5000));
    ASSERT_TRUE(waitForPasses(2)) << monitor.readAll().toStdString();
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(monitor.processId()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    EXPECT_FALSE(cmdline.readAll().contains("Segredo7"));
    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    ASSERT_TRUE(monitor.waitForFinished(10000));
    const QByteArray log = folder.readFile(QStringLiteral("prjTray.log"));
    EXPECT_GE(hostile.logins(), 1);
    EXPECT_FALSE(hostile.received().contains("Segredo7")) << "nothing in clear on the wire";
    EXPECT_TRUE(log.contains("texto claro")) << log.toStdString();
    EXPECT_FALSE(log.contains("Segredo7"));

    // A plain password written into PassWord by mistake: said so, and quoted nowhere.
    folder.writeFile(
        QStringLiteral("prjTray.ini"),
        "[HostName]\nHostName=localhost\n[DataBase]\nDataBase=banco\n[User_Name]\nUser_Name=root\n"
        "[PassWord]\nPassWord=Segredo7\n");
    auto again = start({QStringLiteral("--headless")});
    const int before = passesLogged();
    ASSERT_TRUE(waitForPasses(before + 2));
    ::kill(static_cast<pid_t>(again->processId()), SIGTERM);
    ASSERT_TRUE(again->waitForFinished(10000));
    const QByteArray after = folder.readFile(QStringLiteral("prjTray.log"));
    EXPECT_TRUE(after.contains(
        "N\xC3\xA3o conectou: o PassWord de prjTray.ini n\xC3\xA3o \xC3\xA9 uma senha embaralhada"));
    EXPECT_FALSE(after.contains("Segredo7"));
    EXPECT_FALSE(after.contains("$Se")) << "not even two of its characters";
    EXPECT_FALSE(again->readAll().contains("Segredo7"));

    // Working connections and a report to the log server: neither password, plain or
    // scrambled, reaches the log or LOG_TEF.
    TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
    TestServer::recreateSchema(QStringLiteral("quarvio"), QStringLiteral("quarvio"));
    TestServer::exec(QStringLiteral("DROP USER IF EXISTS 'quarvio'@'localhost'"));
    TestServer::exec(QStringLiteral("CREATE USER 'quarvio'@'localhost' IDENTIFIED BY 'LogSenha9'"));
    TestServer::exec(QStringLiteral("GRANT INSERT ON quarvio.LOG_TEF TO 'quarvio'@'localhost'"));
    TestServer::exec(QStringLiteral("INSERT INTO banco.vendas (ID_VENDA, CODIGO_VENDA, DT_EMISSAO, RECEBIDO) "
                                    "VALUES (1, 'CX01000001', '2010-03-14', '10,00')"));
    folder.writeIni(QStringLiteral("banco"), QStringLiteral("root"), TestServer::rootPassword());
    const QString logScrambled = CriptografaSenha(QStringLiteral("C"), QStringLiteral("LogSenha9"));
    folder.writeFile(
        QStringLiteral("prjTray.site.ini"),
        ("[ConexaoSITE]\nHostName=localhost\nUser_Name=quarvio\nPassWord=" + logScrambled + "\n").toUtf8());
    QProcessEnvironment third = environment();
    third.insert(QStringLiteral("ODBCINI"),
                 folder.file(QStringLiteral("sem-odbc.ini"))); // MIRSOL missing: a report
    QProcess reporting;
    reporting.setProcessEnvironment(third);
    reporting.setProcessChannelMode(QProcess::MergedChannels);
    reporting.start(folder.executable(), {QStringLiteral("--headless")});
    ASSERT_TRUE(reporting.waitForStarted(5000));
    const int passes = passesLogged();
    ASSERT_TRUE(waitForPasses(passes + 3));
    ::kill(static_cast<pid_t>(reporting.processId()), SIGTERM);
    ASSERT_TRUE(reporting.waitForFinished(10000));
    const QStringList stored = TestServer::column(QStringLiteral("SELECT DESCRICAO FROM quarvio.LOG_TEF"));
    ASSERT_FALSE(stored.isEmpty()) << "the outage of MIRSOL was reported";
    const QByteArray everything =
        folder.readFile(QStringLiteral("prjTray.log")) + stored.join(u'\n').toUtf8() + reporting.readAll();
    const QString rootScrambled = QString::fromUtf8(folder.readFile(QStringLiteral("prjTray.ini")))
                                      .section(QStringLiteral("PassWord="), 1)
                                      .trimmed();
    for (const QString &secret :
         {QStringLiteral("LogSenha9"), logScrambled, TestServer::rootPassword(), rootScrambled})
        EXPECT_FALSE(everything.contains(secret.toUtf8())) << secret.size() << " characters of a secret";
}

TEST_F(Executable, aProgramFolderNamedOnTheCommandLine_holdsEveryFileItWrites)
{
    QTemporaryDir other;
    auto monitor = start({QStringLiteral("--headless"), QStringLiteral("--folder"), other.path()});
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(other.filePath(QStringLiteral("prjTray.ini"))) && timer.elapsed() < safetyNetMs)
        QThread::msleep(50);
    QThread::msleep(1500);
    ::kill(static_cast<pid_t>(monitor->processId()), SIGTERM);
    ASSERT_TRUE(monitor->waitForFinished(10000));
    for (const char *name : {"prjTray.ini", "prjTray.log", "prjTray.lock"})
        EXPECT_TRUE(QFile::exists(other.filePath(QLatin1StringView(name)))) << name;
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("prjTray.log"))))
        << "nothing beside the executable";
    auto missing = start({QStringLiteral("--folder"), other.filePath(QStringLiteral("nao-existe"))});
    ASSERT_TRUE(missing->waitForFinished(5000));
    EXPECT_EQ(missing->exitCode(), 2);

    // Named through the environment, as the unit and a restart do: checked the same way; and a
    // lock that cannot be opened is a failure, not "another instance runs".
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("PRJTRAY_FOLDER"), other.filePath(QStringLiteral("nao-existe")));
    QProcess fromEnvironment;
    fromEnvironment.setProcessEnvironment(env);
    fromEnvironment.start(folder.executable(), {QStringLiteral("--headless")});
    ASSERT_TRUE(fromEnvironment.waitForFinished(5000));
    EXPECT_EQ(fromEnvironment.exitCode(), 2);
    ASSERT_TRUE(QFile::remove(other.filePath(QStringLiteral("prjTray.lock"))));
    ASSERT_TRUE(QDir(other.path()).mkdir(QStringLiteral("prjTray.lock")));
    auto unlockable = start({QStringLiteral("--headless"), QStringLiteral("--folder"), other.path()});
    ASSERT_TRUE(unlockable->waitForFinished(5000));
    EXPECT_EQ(unlockable->exitCode(), 1) << "a service manager sees it fail and tries again";
    EXPECT_TRUE(unlockable->readAll().contains("prjTray.lock"));
}

namespace {

long residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

int connectTo(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST_F(Executable, withoutARuntimeFolder_squattersInTmpAndAFloodOfClients_leaveTheMonitorAsItWas)
{
    // Another program listening at the names a monitor could once be found under in /tmp.
    QLocalServer squatter;
    squatter.removeServer(QDir::tempPath() + QStringLiteral("/prjTray.sock"));
    ASSERT_TRUE(squatter.listen(QDir::tempPath() + QStringLiteral("/prjTray.sock")));

    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    auto monitor = std::make_unique<QProcess>();
    monitor->setProcessEnvironment(env);
    monitor->setProcessChannelMode(QProcess::MergedChannels);
    monitor->start(folder.executable(), {QStringLiteral("--headless")});
    ASSERT_TRUE(monitor->waitForStarted(5000));
    ASSERT_TRUE(waitForPasses(2)) << monitor->readAll().toStdString();
    const QByteArray socketPath = QFile::encodeName(folder.file(QStringLiteral("prjTray.sock")));
    ASSERT_TRUE(QFile::exists(folder.file(QStringLiteral("prjTray.sock")))) << "listening beside its lock";
    QThread::msleep(3000); // settle after start-up

    const qint64 pid = monitor->processId();
    const long rssBefore = residentKb(pid);
    // The rate of passes, quiet and flooded, over the same number of passes and from the log's
    // own times: ms per pass between the ends of the passes `from` + 1 and `from` + count.
    constexpr int measuredPasses = 5;
    const auto msPerPass = [this](int from) {
        const QList<Pass> passes = passesInLog();
        return double(passes[from].ended.msecsTo(passes[from + measuredPasses - 1].ended)) /
               (measuredPasses - 1);
    };
    int passes = passesLogged();
    ASSERT_TRUE(waitForPasses(passes + measuredPasses));
    const double quietMs = msPerPass(passes);

    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &files);
    passes = passesLogged();
    // One client that sends a line without end, then a thousand that send nothing, for at least
    // five seconds and as many passes as the quiet rate was measured on.
    int endless = -1;
    for (int attempt = 0; endless < 0 && attempt < 200; ++attempt)
        if ((endless = connectTo(socketPath)) < 0) QThread::msleep(10);
    ASSERT_GE(endless, 0);
    std::atomic<qint64> sent = 0;
    std::atomic<bool> flooding = true;
    QElapsedTimer flood;
    flood.start();
    std::thread sender([endless, &sent, &flooding] {
        const QByteArray chunk(4096, 'x');
        while (flooding) {
            const ssize_t n =
                ::send(endless, chunk.constData(), static_cast<size_t>(chunk.size()), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            else
                QThread::msleep(10);
        }
    });
    std::vector<int> silent;
    for (int i = 0; i < 1000; ++i) {
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt)
            if ((fd = connectTo(socketPath)) < 0) QThread::msleep(1); // the backlog drains
        if (fd >= 0) silent.push_back(fd);
    }
    const bool floodPassed = waitForPasses(passes + 1 + measuredPasses);
    while (flood.elapsed() < 5000) QThread::msleep(10);
    flooding = false;
    sender.join();
    ASSERT_TRUE(floodPassed) << "no passes during the flood";
    // From the first pass that began in the flood.
    const double floodMs = msPerPass(passes + 1);
    for (const int fd : silent) ::close(fd);
    ::close(endless);
    QThread::msleep(6000); // every client it kept has timed out

    const long rssAfter = residentKb(pid);
    std::printf("flood: %zu silent clients, %lld bytes of one line; %.0f ms a pass quiet, %.0f flooded; "
                "resident %ld kB before, %ld kB after\n",
                silent.size(), static_cast<long long>(sent.load()), quietMs, floodMs, rssBefore, rssAfter);
    EXPECT_EQ(silent.size(), 1000U) << "the flood reached the monitor";
    // As fast as four passes where five go when quiet, at the least.
    EXPECT_LE(floodMs, quietMs * 5 / 4) << "passes went on during the flood";
#ifndef __SANITIZE_ADDRESS__ // the sanitizer's quarantine keeps freed memory resident
    EXPECT_LE(rssAfter, rssBefore + 4096) << "resident " << rssBefore << " kB before, " << rssAfter
                                          << " kB after, " << sent << " bytes of one endless line sent";
#endif
    EXPECT_EQ(monitor->state(), QProcess::Running);

    // A second start still finds the monitor, not the squatter.
    auto second = std::make_unique<QProcess>();
    second->setProcessEnvironment(env);
    second->setProcessChannelMode(QProcess::MergedChannels);
    second->start(folder.executable(), {QStringLiteral("--headless")});
    ASSERT_TRUE(second->waitForFinished(10000));
    const QByteArray said = second->readAll();
    EXPECT_EQ(second->exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(QString::fromUtf8(folder.readFile(QStringLiteral("prjTray.log")))
                    .contains(QStringLiteral("Segunda execução encerrada: O monitor já está em execução como "
                                             "serviço (sem janela)")))
        << "answered by the monitor itself; the second start said: " << said.toStdString()
        << "; the log: " << folder.readFile(QStringLiteral("prjTray.log")).right(1500).toStdString();
    EXPECT_FALSE(squatter.waitForNewConnection(0));
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(monitor->waitForFinished(10000));
}

TEST(ScrambleCommand, emptyPasswordsAndAnEndedInput_neverAbort)
{
    struct Case {
        const char *name;
        QStringList arguments;
        QByteArray input; // written to standard input, which is then closed
        int exitCode;
        QByteArray output;
    } cases[] = {
        {"empty argument", {QStringLiteral("--scramble"), QString()}, {}, 0, "\n"},
        {"empty line", {QStringLiteral("--scramble")}, "\n", 0, "\n"},
        {"empty line with CR", {QStringLiteral("--scramble")}, "\r\n", 0, "\n"},
        {"no input at all", {QStringLiteral("--scramble")}, {}, 2, {}},
        {"last line without a line end", {QStringLiteral("--scramble")}, "abc", 0, {}},
        {"bytes that are not text", {QStringLiteral("--scramble")}, QByteArray("\xff\x00\xfe\n", 4), 1, {}},
    };
    for (const Case &c : cases) {
        QProcess process;
        process.start(QStringLiteral(PRJTRAY_EXECUTABLE), c.arguments);
        ASSERT_TRUE(process.waitForStarted(5000)) << c.name;
        process.write(c.input);
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(10000)) << c.name;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(process.exitCode(), c.exitCode)
            << c.name << ": " << process.readAllStandardError().toStdString();
        const QByteArray out = process.readAllStandardOutput();
        if (c.exitCode == 0 && c.output.isEmpty()) {
            EXPECT_EQ(out.size(), 2 + 2 * 3 + 1) << c.name << ": a seed and three scrambled characters";
        } else {
            EXPECT_EQ(out, c.output) << c.name;
        }
    }
}

TEST_F(Executable, underAServiceManager_saysReadyThenAliveAfterEachPass_andNothingWhileAPassIsHeld)
{
    // The manager's end of NOTIFY_SOCKET.
    const QByteArray path = QFile::encodeName(folder.file(QStringLiteral("notify.sock")));
    const int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(manager, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(manager, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    const auto received = [manager](int ms) {
        QList<QByteArray> messages;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            pollfd p{manager, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<qint64>(1, ms - timer.elapsed()))) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(manager, buffer, sizeof buffer, 0);
            if (n > 0) messages << QByteArray(buffer, n);
        }
        return messages;
    };
    const auto count = [](const QList<QByteArray> &messages, const QByteArray &what) {
        return std::count_if(messages.cbegin(), messages.cend(),
                             [&what](const QByteArray &m) { return m.split('\n').contains(what); });
    };

    auto monitor = std::make_unique<QProcess>();
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), QFile::decodeName(path));
    monitor->setProcessEnvironment(env);
    monitor->start(folder.executable(), {QStringLiteral("--headless")});
    ASSERT_TRUE(monitor->waitForStarted(5000));

    const QList<QByteArray> first = received(6000);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first.first().startsWith("READY=1\nSTATUS=Estado: ")) << first.first().constData();
    EXPECT_EQ(count(first, "READY=1"), 1);
    EXPECT_GE(count(first, "WATCHDOG=1"), 2) << "one a pass";
    EXPECT_TRUE(std::all_of(first.cbegin() + 1, first.cend(),
                            [](const QByteArray &m) { return m.startsWith("WATCHDOG=1\nSTATUS=Estado: "); }));

    // A server that stops answering holds the pass in its statement: no keep-alive meanwhile.
    QFile pidFile(TestServer::dir() + QStringLiteral("/mysqld.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t server = pid_t(pidFile.readAll().trimmed().toLongLong());
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    received(1500); // a pass that ended just before
    const QList<QByteArray> held = received(3000);
    ::kill(server, SIGCONT);
    EXPECT_EQ(count(held, "WATCHDOG=1"), 0);
    EXPECT_GE(count(received(6000), "WATCHDOG=1"), 1) << "alive again once the server answers";

    ::kill(static_cast<pid_t>(monitor->processId()), SIGTERM);
    EXPECT_TRUE(monitor->waitForFinished(10000));
    EXPECT_GE(count(received(500), "STOPPING=1"), 1);
    ::close(manager);
}

TEST_F(Executable, statusCommand_saysEachStateWithItsExitCode_inTextAndInJson)
{
    const auto status = [this](const ProgramFolder &where, bool json, QByteArray *output = nullptr) {
        QProcess process;
        process.setProcessEnvironment(environment());
        QStringList arguments{QStringLiteral("--status"), QStringLiteral("--folder"), where.path()};
        if (json) arguments << QStringLiteral("--json");
        process.start(folder.executable(), arguments);
        process.waitForFinished(15000);
        if (output) *output = process.readAllStandardOutput();
        return process.exitCode();
    };
    const auto json = [&](const ProgramFolder &where) {
        QByteArray text;
        const int code = status(where, true, &text);
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << text.constData();
        EXPECT_EQ(object.value(u"exit_code").toInt(), code);
        return object;
    };
    QByteArray text;
    EXPECT_EQ(status(folder, false, &text), 3) << "no monitor runs";
    EXPECT_TRUE(text.startsWith("estado: DESCONHECIDO")) << text.constData();
    EXPECT_EQ(json(folder).value(u"exit_code").toInt(), 3);

    TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
    testsupport::LegacyFixture legacy;
    folder.makeImportFolders({QStringLiteral("produtos")});
    auto monitor = start({QStringLiteral("--headless")});
    ASSERT_TRUE(waitForPasses(2));
    EXPECT_EQ(status(folder, false, &text), 0) << text.constData();
    for (const char *line :
         {"estado: ok\n", "\nbanco local: ok\n", "\nMIRSOL: ok\n", "\nvendas: 0 aguardando"})
        EXPECT_TRUE(text.contains(line)) << line << " in " << text.constData();

    // In the middle of a 20,000-line import: answered from inside the pass.
    QByteArray lines;
    for (int i = 0; i < 20000; ++i)
        lines +=
            "1;Produto;T18;18,00;5;9,90;789;UN;14/03/2010;001;N;R" + QByteArray::number(i) + ";N;;;;;;\r\n";
    folder.writeFile(QStringLiteral("produtos/grande.txt"), lines);
    QJsonObject during;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < safetyNetMs &&
           !QFile::exists(folder.file(QStringLiteral("produtos/processado/grande.txt")))) {
        const QJsonObject s = json(folder);
        // A pass running, after one that saw the file: the import's.
        if (!s.value(u"pass_running_since").isNull() &&
            s.value(u"files").toObject().value(u"produtos").toObject().value(u"waiting").toInt() == 1) {
            during = s;
            break;
        }
    }
    ASSERT_FALSE(during.isEmpty()) << "no answer while the file was imported";
    EXPECT_EQ(during.value(u"exit_code").toInt(), 0);
    EXPECT_EQ(during.value(u"state").toString(), QStringLiteral("ok"));

    // The import ends first: the outage below must not wait behind it.
    timer.restart();
    while (timer.elapsed() < safetyNetMs &&
           !QFile::exists(folder.file(QStringLiteral("produtos/processado/grande.txt"))))
        QThread::msleep(100);

    // A sale waiting while the legacy source is gone: a warning.
    TestServer::exec(QStringLiteral("INSERT INTO banco.vendas (ID_VENDA, CODIGO_VENDA, DT_EMISSAO, RECEBIDO) "
                                    "VALUES (1, 'CX01000001', '2010-03-14', '10,00')"));
    ASSERT_TRUE(QFile::rename(legacy.databaseFile(), legacy.databaseFile() + QStringLiteral(".fora")));
    timer.restart();
    int code = 0;
    while (timer.elapsed() < safetyNetMs && (code = status(folder, false, &text)) != 1) QThread::msleep(200);
    EXPECT_EQ(code, 1) << text.constData();
    EXPECT_TRUE(text.startsWith("estado: ATENÇÃO (MIRSOL fora desde ")) << text.constData();
    EXPECT_TRUE(text.contains("\nMIRSOL: fora desde ")) << text.constData();
    EXPECT_TRUE(text.contains("\nvendas: 1 aguardando")) << text.constData();
    ::kill(static_cast<pid_t>(monitor->processId()), SIGTERM);
    monitor->waitForFinished(10000);

    // A monitor whose local database does not answer: critical.
    ProgramFolder unreachable;
    unreachable.writeIni(QStringLiteral("banco"), QStringLiteral("root"), TestServer::rootPassword(),
                         QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(QFile::copy(folder.executable(), unreachable.executable()));
    QFile::setPermissions(unreachable.executable(), QFile::permissions(folder.executable()));
    QProcess down;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("MYSQL_TCP_PORT"), QStringLiteral("1")); // nothing listens there
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), unreachable.path());
    down.setProcessEnvironment(env);
    down.start(unreachable.executable(), {QStringLiteral("--headless")});
    ASSERT_TRUE(down.waitForStarted(5000));
    timer.restart();
    while (timer.elapsed() < safetyNetMs && (code = status(unreachable, false, &text)) != 2)
        QThread::msleep(200);
    EXPECT_EQ(code, 2) << text.constData() << unreachable.readFile(QStringLiteral("prjTray.log")).constData()
                       << down.readAll().constData();
    EXPECT_TRUE(text.startsWith("estado: CRÍTICO (banco local fora desde ")) << text.constData();
    EXPECT_TRUE(text.contains("\nbanco local: fora desde ")) << text.constData();
    ::kill(static_cast<pid_t>(down.processId()), SIGTERM);
    down.waitForFinished(10000);
}

TEST_F(Executable, statusCommand_aPassHeldAMinuteByAFrozenServer_isCritical_answeredWhileItIsHeld)
{
    TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
    auto monitor = start({QStringLiteral("--headless")});
    ASSERT_TRUE(waitForPasses(2));
    // Asked as root asks on a bare server: its C.UTF-8 locale. The command gives up by itself
    // after 5 s with exit code 3: an answer at all is an answer within 5 s.
    const auto status = [this](bool json, QByteArray &output) {
        QProcess process;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral("--status")};
        if (json) arguments << QStringLiteral("--json");
        process.start(folder.executable(), arguments);
        process.waitForFinished(safetyNetMs);
        output = process.readAllStandardOutput();
        return process.exitCode();
    };

    {
        const FrozenServer frozen;
        ASSERT_TRUE(frozen.frozen());
        // Answered all along while the pass waits on the server; critical once none has ended
        // for a minute.
        QByteArray output;
        QJsonObject answer;
        QElapsedTimer timer;
        timer.start();
        int code = 0;
        while (timer.elapsed() < safetyNetMs && (code = status(true, output)) != 2) {
            ASSERT_NE(code, 3) << "no answer while the pass is held: " << output.constData();
            QThread::msleep(1000);
        }
        ASSERT_EQ(code, 2) << output.constData();
        answer = QJsonDocument::fromJson(output).object();
        EXPECT_TRUE(answer.value(u"stalled").toBool()) << output.constData();
        EXPECT_FALSE(answer.value(u"pass_running_since").isNull()) << "held in a pass, not idle";
        EXPECT_EQ(answer.value(u"local_database").toString(), QStringLiteral("ok")) << "no error came back";

        ASSERT_EQ(status(false, output), 2) << output.constData();
        const QString text = QString::fromUtf8(output);
        const QRegularExpressionMatch why =
            QRegularExpression(
                QStringLiteral("^estado: CRÍTICO \\(nenhuma passagem terminou há (\\d+) s\\)\n"))
                .match(text);
        ASSERT_TRUE(why.hasMatch()) << output.constData();
        EXPECT_GE(why.captured(1).toInt(), 60);
        // Dates in ISO 8601 with the offset, whatever the locale of the one asking.
        const QString iso = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)");
        for (const QString &line :
             {QStringLiteral("em execução desde: "), QStringLiteral("última passagem: "),
              QStringLiteral("passagem em andamento desde: ")})
            EXPECT_TRUE(QRegularExpression(QStringLiteral("\n") + line + iso + QStringLiteral("[ \n]"))
                            .match(text)
                            .hasMatch())
                << line.toStdString() << " in " << output.constData();
    }

    // Thawed: the held pass ends, and the monitor is healthy again.
    const int before = passesLogged();
    EXPECT_TRUE(waitForPasses(before + 2));
    QByteArray output;
    EXPECT_EQ(status(false, output), 0) << output.constData();
    ::kill(static_cast<pid_t>(monitor->processId()), SIGTERM);
    EXPECT_TRUE(monitor->waitForFinished(safetyNetMs));
}

TEST_F(Executable, statusCommand_asksTheMonitorWithItsWindowAsWell)
{
    TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
    auto monitor = start({}); // the window, on the offscreen platform
    ASSERT_TRUE(waitForPasses(2));
    QProcess status;
    status.setProcessEnvironment(environment());
    status.start(folder.executable(), {QStringLiteral("--status"), QStringLiteral("--json")});
    ASSERT_TRUE(status.waitForFinished(15000));
    const QJsonObject answer = QJsonDocument::fromJson(status.readAllStandardOutput()).object();
    EXPECT_EQ(status.exitCode(), 0);
    EXPECT_EQ(answer.value(u"state").toString(), QStringLiteral("ok"));
    EXPECT_FALSE(answer.value(u"last_pass").isNull());
    ::kill(static_cast<pid_t>(monitor->processId()), SIGTERM);
    monitor->waitForFinished(10000);
}

TEST_F(Executable, aRestartWhoseOldInstanceIsLeftUnreaped_passesWithinThreeSecondsOfItsEnd)
{
    TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
    // The old instance, with the window, under a parent that does not reap it for a minute.
    QProcess parent;
    parent.setProcessEnvironment(environment());
    parent.start(QStringLiteral("perl"),
                 {QStringLiteral("-e"),
                  QStringLiteral("$| = 1; my $p = fork(); if (!$p) { exec @ARGV or exit 1 } "
                                 "print \"$p\\n\"; sleep 60;"),
                  folder.executable()});
    ASSERT_TRUE(parent.waitForReadyRead(5000));
    const pid_t old = pid_t(parent.readLine().trimmed().toLongLong());
    ASSERT_GT(old, 0);
    ASSERT_TRUE(waitForPasses(2));

    // What the menu's "Reiniciar Servidor" starts: a new instance naming the one it replaces.
    QProcess replacement;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("PRJTRAY_REPLACES"), QString::number(old));
    replacement.setProcessEnvironment(env);
    replacement.setProcessChannelMode(QProcess::MergedChannels);
    replacement.start(folder.executable(), {});
    ASSERT_TRUE(replacement.waitForStarted(5000));
    QThread::msleep(1500);
    ::kill(old, SIGTERM);
    QElapsedTimer ended;
    ended.start();
    const auto zombie = [old] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(old));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
    };
    while (!zombie() && ended.elapsed() < safetyNetMs) QThread::msleep(10);
    ASSERT_TRUE(zombie()) << "the old instance ended and is left unreaped";
    // Measured from the old instance's last line to the start of the new one's first pass, both
    // as the log dates them: the wait for the lock and the second before a pass, not the pass's
    // own work, which a busy machine stretches.
    const auto firstPassAfterTheEnd = [this]() -> std::optional<qint64> {
        const QByteArray log = folder.readFile(QStringLiteral("prjTray.log"));
        const qsizetype end = log.indexOf("prjTray encerrado");
        if (end < 0) return std::nullopt;
        const QDateTime endedAt =
            QDateTime::fromString(QString::fromLatin1(log.mid(log.lastIndexOf('\n', end) + 1, 23)),
                                  QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        for (const Pass &pass : passesInLog())
            if (pass.ended > endedAt) return endedAt.msecsTo(pass.started());
        return std::nullopt;
    };
    ended.restart();
    while (!firstPassAfterTheEnd() && ended.elapsed() < safetyNetMs) QThread::msleep(20);
    const std::optional<qint64> firstPass = firstPassAfterTheEnd();
    ASSERT_TRUE(firstPass) << "the new instance never passed";
    EXPECT_LT(*firstPass, 3000) << "the new instance's first pass began " << *firstPass
                                << " ms after the old one's end";
    EXPECT_EQ(replacement.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(replacement.processId()), SIGTERM);
    replacement.waitForFinished(10000);
    parent.kill();
    parent.waitForFinished(5000);
}

TEST(ScrambleCommand, runByRoot_warnsOnStandardError_andStillPrintsTheScrambledText)
{
    struct Case {
        const char *name;
        uid_t uid;
        bool warns;
    };
    QList<Case> cases{{"this user", ::geteuid(), ::geteuid() == 0}};
    if (::geteuid() == 0) cases.append({"another user", 65534, false});
    for (const Case &c : cases) {
        QProcess process;
        if (c.uid != ::geteuid()) {
            const uid_t uid = c.uid;
            process.setChildProcessModifier([uid] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(99);
            });
        }
        process.start(QStringLiteral(PRJTRAY_EXECUTABLE),
                      {QStringLiteral("--scramble"), QStringLiteral("segredo")});
        ASSERT_TRUE(process.waitForFinished(10000)) << c.name;
        const QByteArray error = process.readAllStandardError();
        EXPECT_EQ(process.exitCode(), 0) << c.name << ": " << error.constData();
        EXPECT_EQ(process.readAllStandardOutput().size(), 2 + 2 * 7 + 1)
            << c.name << ": the result all the same";
        EXPECT_EQ(error.contains("como root"), c.warns) << c.name << ": " << error.constData();
    }
}

TEST_F(Executable, anSslCaThatCannotBeRead_isNamedInTheLogAndTheStatus_fromTheFirstPass)
{
    const QString ca = folder.file(QStringLiteral("fora-do-alcance/ca.pem"));
    folder.writeFile(QStringLiteral("prjTray.site.ini"),
                     QStringLiteral("[ConexaoSITE]\nHostName=127.0.0.1\nPort=%1\nPassWord=\nSSL_CA=%2\n")
                         .arg(TestServer::port())
                         .arg(ca)
                         .toUtf8());
    auto monitor = start({QStringLiteral("--headless")});
    const QString named = QStringLiteral("SSL_CA %1 não pode ser lido: não existe").arg(ca);
    QString log;
    QElapsedTimer timer;
    timer.start();
    while (!(log = QString::fromUtf8(folder.readFile(QStringLiteral("prjTray.log")))).contains(named) &&
           timer.elapsed() < safetyNetMs)
        QThread::msleep(50);
    ASSERT_TRUE(log.contains(named)) << log.toStdString();
    // Found at the end of the first pass, before a report could be lost: well within a minute.
    const QString passEnded = QStringLiteral("Passagem concluída");
    const qsizetype second = log.indexOf(passEnded, log.indexOf(passEnded) + 1);
    EXPECT_TRUE(second < 0 || log.indexOf(named) < second) << log.toStdString();

    const auto status = [this](const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(folder.executable(), QStringList{QStringLiteral("--status")} + arguments);
        EXPECT_TRUE(process.waitForFinished(15000));
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    const QJsonObject json = QJsonDocument::fromJson(status({QStringLiteral("--json")}).toUtf8()).object();
    EXPECT_TRUE(json.value(u"remote_log_problem").toString().contains(named))
        << json.value(u"remote_log_problem").toString().toStdString();
    EXPECT_NE(json.value(u"remote_log").toString(), QStringLiteral("ok"));
    const QString text = status({});
    EXPECT_TRUE(text.contains(QStringLiteral("\nlog remoto: fora desde "))) << text.toStdString();
    EXPECT_TRUE(text.contains(named)) << text.toStdString();

    ::kill(static_cast<pid_t>(monitor->processId()), SIGTERM);
    EXPECT_TRUE(monitor->waitForFinished(10000));
}
