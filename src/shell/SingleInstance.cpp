#include "SingleInstance.h"

#include "Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prjtray {

namespace {

constexpr qsizetype socketPathLimit = 107; // sun_path holds 108 bytes with the final NUL
constexpr int maxClients = 16;
constexpr int clientSeconds = 5;
constexpr qint64 maxRequestBytes = 64;

// A folder of this user's own in the temporary folder, private (0700); empty, with the reason,
// when someone else made it first or made it open to others.
QString privateTemporaryFolder(QString &problem)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/prjTray-%1").arg(::geteuid());
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        problem = QString::fromLocal8Bit(strerror(errno));
    else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        problem = QStringLiteral("%1 não é uma pasta só deste usuário").arg(folder);
    return problem.isEmpty() ? folder : QString();
}

} // namespace

SingleInstance::SingleInstance(const QString &programFolder, QObject *parent)
    : QObject(parent)
    , m_lockPath(programFolder + QStringLiteral("prjTray.lock"))
{
    // The user's runtime folder is private by design. Without one, never a name in the shared
    // temporary folder that another user can take first: beside the lock, which only the
    // monitor's user can write, or a private folder of its own when that path is too long.
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(QDir::cleanPath(programFolder)), QCryptographicHash::Sha1);
    const QString name =
        QStringLiteral("prjTray-%1-%2.sock").arg(::geteuid()).arg(QString::fromLatin1(hash.toHex().left(16)));
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString besideLock = programFolder + QStringLiteral("prjTray.sock");
    if (!xdg.isEmpty() && QDir(xdg).exists()) {
        m_socketPath = xdg + u'/' + name;
    } else if (QFile::encodeName(besideLock).size() <= socketPathLimit) {
        m_socketPath = besideLock;
    } else if (const QString folder = privateTemporaryFolder(m_socketProblem); !folder.isEmpty()) {
        m_socketPath = folder + u'/' + name;
    }
}

SingleInstance::~SingleInstance()
{
    for (QLocalSocket *client : m_server.findChildren<QLocalSocket *>()) client->disconnect(this);
    m_server.close();
    if (m_fd >= 0) ::close(m_fd); // releases the lock
}

bool SingleInstance::tryLock()
{
    if (m_fd < 0) {
        m_fd = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                      0600);
        if (m_fd < 0) {
            Log::write(QStringLiteral("Não foi possível abrir %1: %2")
                           .arg(m_lockPath, QString::fromLocal8Bit(strerror(errno))));
            return false;
        }
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) return false;
    const QByteArray pid = QByteArray::number(::getpid()) + '\n';
    if (::ftruncate(m_fd, 0) == 0) (void)!::pwrite(m_fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
    return true;
}

bool SingleInstance::lockAfter(qint64 pid, int maxSeconds)
{
    QElapsedTimer waited;
    waited.start();
    qint64 lastLog = -1;
    while (waited.elapsed() < maxSeconds * 1000LL) {
        const bool alive = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
        if (!alive && tryLock()) return true;
        if (waited.elapsed() / 5000 != lastLog) {
            lastLog = waited.elapsed() / 5000;
            Log::write(QStringLiteral("Aguardando o fim da instância anterior (pid %1)").arg(pid));
        }
        QThread::msleep(100);
    }
    return tryLock();
}

bool SingleInstance::listen(std::function<bool()> onShow)
{
    m_onShow = std::move(onShow);
    if (m_socketPath.isEmpty()) {
        Log::write(QStringLiteral("Sem socket de instância única: ") + m_socketProblem);
        return false;
    }
    QLocalServer::removeServer(m_socketPath); // stale: we hold the lock, so nobody else listens
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_socketPath)) {
        Log::write(
            QStringLiteral("Não foi possível escutar em %1: %2").arg(m_socketPath, m_server.errorString()));
        return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = m_server.nextPendingConnection()) {
            // A client costs nothing lasting: a few at a time, a few seconds each, one short line.
            if (m_clients >= maxClients) {
                client->abort();
                client->deleteLater();
                continue;
            }
            ++m_clients;
            connect(client, &QObject::destroyed, this, [this] { --m_clients; });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QTimer::singleShot(clientSeconds * 1000, client, [client] {
                client->abort();
                client->deleteLater();
            });
            connect(client, &QLocalSocket::readyRead, client, [this, client] {
                if (!client->canReadLine()) {
                    if (client->bytesAvailable() > maxRequestBytes) {
                        client->abort();
                        client->deleteLater();
                    }
                    return;
                }
                const QByteArray request = client->readLine().trimmed();
                QByteArray answer = "unknown\n";
                if (request == "show") {
                    bool shown = false;
                    try {
                        shown = m_onShow && m_onShow();
                    } catch (const std::exception &e) {
                        Log::write(QStringLiteral("Erro ao mostrar a janela: ") +
                                   QString::fromUtf8(e.what()));
                    }
                    answer = shown ? "shown\n" : "headless\n";
                }
                client->write(answer);
                client->flush();
                client->disconnectFromServer();
            });
        }
    });
    return true;
}

SingleInstance::Answer SingleInstance::askRunningInstance(int timeoutMs) const
{
    if (m_socketPath.isEmpty()) return Answer::NoAnswer;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs)) return Answer::NoAnswer;
    socket.write("show\n");
    socket.flush();
    QElapsedTimer timer;
    timer.start();
    while (!socket.canReadLine() && timer.elapsed() < timeoutMs)
        if (!socket.waitForReadyRead(static_cast<int>(timeoutMs - timer.elapsed()))) break;
    const QByteArray answer = socket.readLine().trimmed();
    if (answer == "shown") return Answer::Shown;
    if (answer == "headless") return Answer::Headless;
    return Answer::NoAnswer;
}

} // namespace prjtray
