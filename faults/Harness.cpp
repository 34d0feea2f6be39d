/*
 * Sets up a disposable program folder, runs the monitor in it against the test MariaDB server, and
 * judges its behaviour from the log it leaves there. The constructor lays out the folder, write()
 * adds INI and import files, start() launches the process, and kill9() or terminate() ends it. The
 * folder outlives each process, so a second start() goes on from the files the first one left.
 * Pass counts and times are read afresh from prjTray.log at each call. The free functions act on
 * the shared server, and waitFor() is the polling loop for conditions on either side.
 */
#include "Harness.h"

#include "PasswordScrambler.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using testsupport::TestServer;

namespace faults {

Program::Program()
{
    QFile::copy(QStringLiteral(PRJTRAY_EXECUTABLE), path(QStringLiteral("prjTray")));
    // Without the owner's execute bit start() could not launch this copy.
    QFile::setPermissions(path(QStringLiteral("prjTray")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    write(QStringLiteral("prjTray.ini"),
          QStringLiteral(
              "[HostName]\nHostName=localhost\n[DataBase]\nDataBase=banco\n[User_Name]\nUser_Name=root\n"
              "[PassWord]\nPassWord=%1\n")
              .arg(CriptografaSenha(QStringLiteral("C"), TestServer::rootPassword()))
              .toUtf8());
    // mkpath also creates the parents, so these four calls make all six folders.
    for (const char *sub : {"produtos/processado", "produtos/erros", "clientes/processado", "clientes/erros"})
        QDir().mkpath(path(QString::fromLatin1(sub)));
}

Program::~Program()
{
    if (running()) kill9();
}

void Program::write(const QString &name, const QByteArray &bytes) const
{
    // The monitor takes a file that it sees unchanged from one pass to the next: one written in
    // place could be taken half written on a busy machine. Written whole beside the program
    // folder, on the same file system, then renamed in.
    const QString staged = m_staging.filePath(QStringLiteral("arquivo"));
    QFile f(staged);
    // The flush brings a full disk to light here; close() returns nothing that could be tested.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        throw std::runtime_error("cannot write " + name.toStdString());
    f.close();
    // rename(2) replaces an existing target in one step, whereas QFile::rename refuses when the
    // target exists.
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path(name)).constData()) != 0)
        throw std::runtime_error("cannot put " + name.toStdString() + " in place: " + std::strerror(errno));
}

QByteArray Program::read(const QString &name) const
{
    QFile f(path(name));
    // A file that is missing reads as empty, so before the log exists passesLogged() gives 0 and
    // sinceLastPass() gives -1.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Program::start()
{
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MYSQL_UNIX_PORT"), TestServer::socket());
    env.insert(QStringLiteral("PRJTRAY_TRACE_PASSES"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.insert(QStringLiteral("LANG"), QStringLiteral("pt_BR.UTF-8"));
    // Inserted last, so a scenario's variable wins over one of the same name set above.
    env.insert(m_extra);
    m_process->setProcessEnvironment(env);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->start(path(QStringLiteral("prjTray")), {QStringLiteral("--headless")});
    m_process->waitForStarted(10000);
}

void Program::kill9()
{
    // A process that has ended has no id: kill(0) would take the harness's own group.
    if (!m_process || m_process->processId() <= 0) return;
    ::kill(static_cast<pid_t>(m_process->processId()), SIGKILL);
    // Waiting here brings the QProcess state up to date, so running() is false before a scenario
    // calls start() again.
    m_process->waitForFinished(10000);
}

bool Program::terminate(int ms)
{
    if (!running() || m_process->processId() <= 0) return false;
    ::kill(static_cast<pid_t>(m_process->processId()), SIGTERM);
    if (!m_process->waitForFinished(ms)) {
        kill9();
        return false;
    }
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // first.
    return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

int Program::passesLogged() const
{
    return int(read(QStringLiteral("prjTray.log")).count("Passagem conclu"));
}

QList<QDateTime> Program::passTimes() const
{
    QList<QDateTime> times;
    for (const QByteArray &line : read(QStringLiteral("prjTray.log")).split('\n')) {
        if (!line.contains("Passagem conclu")) continue;
        // The stamp fills the first 23 characters: 10 of date, a space and 12 of time with
        // milliseconds.
        const QDateTime at = QDateTime::fromString(QString::fromLatin1(line.left(23)),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (at.isValid()) times << at;
    }
    return times;
}

int Program::passesEndedBefore(const QByteArray &marker, const QDateTime &since) const
{
    int passes = 0;
    for (const QByteArray &line : read(QStringLiteral("prjTray.log")).split('\n')) {
        const QDateTime at = QDateTime::fromString(QString::fromLatin1(line.left(23)),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (!at.isValid() || at < since) continue;
        // The marker is tested before the count, so a pass ending on the marker's own line is left
        // out. Two pass ends and then the marker give 2; the marker ahead of any pass end gives 0.
        if (line.contains(marker)) return passes;
        if (line.contains("Passagem conclu")) ++passes;
    }
    return -1;
}

void Program::enableRemoteLog() const
{
    write(QStringLiteral("prjTray.site.ini"),
          QStringLiteral("[ConexaoSITE]\nHostName=localhost\nUser_Name=root\nPassWord=%1\n")
              .arg(CriptografaSenha(QStringLiteral("C"), TestServer::rootPassword()))
              .toUtf8());
}

qint64 Program::sinceLastPass() const
{
    const QByteArray log = read(QStringLiteral("prjTray.log"));
    const qsizetype at = log.lastIndexOf("Passagem conclu");
    if (at < 0) return -1;
    // On the first line of the log no newline is found, and -1 + 1 gives 0, the start of the file.
    const qsizetype lineStart = log.lastIndexOf('\n', at) + 1;
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(log.mid(lineStart, 23)),
                                                 QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return when.isValid() ? when.msecsTo(QDateTime::currentDateTime()) : -1;
}

void killServer()
{
    QFile pid(TestServer::dir() + QStringLiteral("/mysqld.pid"));
    if (pid.open(QIODevice::ReadOnly)) ::kill(static_cast<pid_t>(pid.readAll().trimmed().toInt()), SIGKILL);
    // The server is not a QProcess held here, so there is no end to wait for; the pause gives the
    // kernel time to take it down.
    QThread::msleep(300);
}

void restartServer()
{
    QProcess::execute(QStringLiteral(PRJTRAY_SCRIPTS_DIR "/dbserver.sh"),
                      {QStringLiteral("start"), TestServer::dir()});
}

void sql(const QString &statement) { TestServer::exec(statement); }
QString scalar(const QString &query) { return TestServer::scalar(query); }
QStringList column(const QString &query) { return TestServer::column(query); }

void freshBanco()
{
    TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
    TestServer::recreateSchema(QStringLiteral("quarvio"), QStringLiteral("quarvio"));
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    // One last look after the deadline, so a condition met during the final sleep still counts,
    // and `done` runs at least once even when ms is zero or negative.
    return done();
}

int randomBetween(int low, int high)
{
    // bounded() excludes its limit, hence the + 1: for 2000 and 3500 it draws 0 to 1500, and both
    // ends can come out.
    return low + int(QRandomGenerator::global()->bounded(high - low + 1));
}

} // namespace faults
