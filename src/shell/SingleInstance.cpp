#include "SingleInstance.h"

#include "LockFileContent.h"
#include "Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSemaphore>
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

constexpr int maxClients = 16;
constexpr int clientSeconds = 5;
constexpr qint64 maxRequestBytes = 64;

// A folder that only this user can reach: a folder of its own, private (0700), not a link.
bool privateToUser(const QString &folder)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool fitsASocket(const QString &path) { return QFile::encodeName(path).size() <= socketPathLimit; }

void answer(QLocalSocket *client, const QByteArray &line)
{
    client->write(line);
    client->flush();
    client->disconnectFromServer();
}

} // namespace

// The socket's side of the guard: made, served and destroyed on the listening thread.
class SingleInstance::Listener : public QObject {
public:
    explicit Listener(SingleInstance &guard)
        : m_guard(guard)
    {
    }
    ~Listener() override
    {
        for (QLocalSocket *client : m_server.findChildren<QLocalSocket *>()) client->disconnect(this);
        m_server.close();
    }

    bool listen();
    void serve();

private:
    void request(QLocalSocket *client, const QByteArray &line);
    void shown(quint64 request, bool shown);

    SingleInstance &m_guard;
    QLocalServer m_server;
    QHash<quint64, QPointer<QLocalSocket>> m_showing; // waiting for the GUI thread
    quint64 m_lastRequest = 0;
};

class SingleInstance::ListenerThread : public QThread {
public:
    explicit ListenerThread(SingleInstance &guard)
        : m_guard(guard)
    {
    }
    // Returns once the socket listens, or could not.
    bool startListening()
    {
        start();
        m_ready.acquire();
        return m_listening;
    }

protected:
    void run() override
    {
        Listener listener(m_guard);
        m_listening = listener.listen();
        if (m_listening) listener.serve();
        m_ready.release();
        if (m_listening) exec();
    }

private:
    SingleInstance &m_guard;
    QSemaphore m_ready;
    bool m_listening = false;
};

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
    // A runtime folder is trusted only when it is this user's and private: one inherited
    // from another user (sudo -E, su) would let its owner take the name.
    if (!xdg.isEmpty() && privateToUser(xdg) && fitsASocket(xdg + u'/' + name))
        m_socketPath = xdg + u'/' + name;
    else if (fitsASocket(besideLock))
        m_socketPath = besideLock;
    // Otherwise a private folder with a name nobody can foresee, made when listening and
    // written into the lock file, where a second start reads it.
}

SingleInstance::~SingleInstance()
{
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
    if (!m_privateFolder.isEmpty()) ::rmdir(QFile::encodeName(m_privateFolder).constData());
    if (m_fd >= 0) ::close(m_fd); // releases the lock
}

bool SingleInstance::tryLock()
{
    if (m_fd < 0) {
        m_fd = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                      0600);
        if (m_fd < 0) {
            // Not another instance: a folder that this user cannot write, or that is gone.
            m_lockProblem = QStringLiteral("Não foi possível abrir %1: %2")
                                .arg(m_lockPath, QString::fromLocal8Bit(strerror(errno)));
            Log::write(m_lockProblem);
            return false;
        }
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            m_lockProblem = QStringLiteral("Não foi possível travar %1: %2")
                                .arg(m_lockPath, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    m_lockProblem.clear();
    m_locked = true;
    writeLockFile();
    return true;
}

void SingleInstance::writeLockFile()
{
    const QByteArray content = lockFileContent(::getpid(), m_listeningPath);
    if (::ftruncate(m_fd, 0) == 0)
        (void)!::pwrite(m_fd, content.constData(), static_cast<size_t>(content.size()), 0);
}

QString SingleInstance::recordedSocketPath() const
{
    // The lock file of the running instance: its pid, then the socket it listens on. Read
    // through our own descriptor when we have one, else (a status question) opened to read.
    int fd = m_fd;
    if (fd < 0) fd = ::open(QFile::encodeName(m_lockPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    char buffer[512];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (fd != m_fd) ::close(fd);
    if (n <= 0) return {};
    return socketPathInLockFile(QByteArray(buffer, n));
}

bool SingleInstance::lockAfter(qint64 pid, int maxSeconds)
{
    QElapsedTimer waited;
    waited.start();
    qint64 lastLog = -1;
    while (waited.elapsed() < maxSeconds * 1000LL) {
        // The lock, not the process id: an instance that has ended but that its parent has not
        // reaped yet still answers to its pid, while its lock went with its last descriptor.
        if (tryLock()) return true;
        if (!m_lockProblem.isEmpty()) return false;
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
    m_thread = std::make_unique<ListenerThread>(*this);
    if (!m_thread->startListening()) return false;
    m_listeningPath = m_socketPath;
    if (m_locked) writeLockFile();
    return true;
}

void SingleInstance::setStatusProvider(std::function<QByteArray()> provider)
{
    const QMutexLocker lock(&m_statusMutex);
    m_status = std::move(provider);
}

QByteArray SingleInstance::statusAnswer() const
{
    const QMutexLocker lock(&m_statusMutex);
    return m_status ? m_status() : QByteArray();
}

bool SingleInstance::showYourself()
{
    try {
        return m_onShow && m_onShow();
    } catch (const std::exception &e) {
        Log::write(QStringLiteral("Erro ao mostrar a janela: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool SingleInstance::Listener::listen()
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    QString &path = m_guard.m_socketPath;
    if (!path.isEmpty()) {
        QLocalServer::removeServer(path); // stale: we hold the lock, so nobody else listens
        if (m_server.listen(path)) return true;
        Log::write(QStringLiteral("Não foi possível escutar em %1: %2; uma pasta privada em %3")
                       .arg(path, m_server.errorString(), QDir::tempPath()));
    }
    // A too long path, or a file system without sockets: a private folder whose name nobody
    // can foresee or take first.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/prjTray-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) {
        Log::write(
            QStringLiteral("Sem socket de instância única: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    m_guard.m_privateFolder = QFile::decodeName(pattern);
    const QString inPrivate = m_guard.m_privateFolder + QStringLiteral("/prjTray.sock");
    if (!fitsASocket(inPrivate) || !m_server.listen(inPrivate)) {
        Log::write(
            QStringLiteral("Sem socket de instância única em %1: %2").arg(inPrivate, m_server.errorString()));
        return false;
    }
    path = inPrivate;
    return true;
}

void SingleInstance::Listener::serve()
{
    // Qt's local server stops listening for good when one accept fails (a client that reset,
    // no descriptor left in a flood): looked at every few seconds and opened again.
    const QString path = m_guard.m_socketPath;
    auto *watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, [this, path] {
        if (m_server.isListening()) return;
        QLocalServer::removeServer(path); // ours: we hold the lock
        if (m_server.listen(path))
            Log::write(QStringLiteral("Socket de instância única aberto de novo em %1").arg(path));
    });
    watch->start(clientSeconds * 1000);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = m_server.nextPendingConnection()) {
            // A client costs nothing lasting: a few at a time, a few seconds each, one short line.
            if (m_guard.m_clients >= maxClients) {
                client->abort();
                client->deleteLater();
                continue;
            }
            ++m_guard.m_clients;
            connect(client, &QObject::destroyed, this, [this] { --m_guard.m_clients; });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QTimer::singleShot(clientSeconds * 1000, client, [client] {
                client->abort();
                client->deleteLater();
            });
            connect(client, &QLocalSocket::readyRead, client, [this, client, asked = false]() mutable {
                if (asked) return; // one question a client
                if (!client->canReadLine()) {
                    if (client->bytesAvailable() > maxRequestBytes) {
                        client->abort();
                        client->deleteLater();
                    }
                    return;
                }
                asked = true;
                request(client, client->readLine().trimmed());
            });
        }
    });
}

void SingleInstance::Listener::request(QLocalSocket *client, const QByteArray &line)
{
    if (line == "status") {
        const QByteArray status = m_guard.statusAnswer();
        answer(client, status.isEmpty() ? QByteArray("unknown\n") : status + '\n');
    } else if (line == "show") {
        // The window is the GUI thread's: asked there, answered from here once it has run. A
        // guard that is gone by then drops the question with its events.
        const quint64 id = ++m_lastRequest;
        m_showing.insert(id, client);
        QMetaObject::invokeMethod(
            &m_guard,
            [guard = &m_guard, listener = this, id] {
                const bool shown = guard->showYourself();
                QMetaObject::invokeMethod(
                    listener, [listener, id, shown] { listener->shown(id, shown); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    } else {
        answer(client, "unknown\n");
    }
}

void SingleInstance::Listener::shown(quint64 request, bool shown)
{
    // Gone when it gave up waiting, or its time ran out.
    if (const QPointer<QLocalSocket> client = m_showing.take(request))
        answer(client, shown ? "shown\n" : "headless\n");
}

QByteArray SingleInstance::askStatus(int timeoutMs) const
{
    QString path = recordedSocketPath();
    if (path.isEmpty()) path = m_socketPath;
    if (path.isEmpty()) return {};
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(static_cast<int>(timeoutMs - timer.elapsed()))) {
            socket.write("status\n");
            socket.flush();
            while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState &&
                   timer.elapsed() < timeoutMs)
                if (!socket.waitForReadyRead(static_cast<int>(timeoutMs - timer.elapsed()))) break;
            if (socket.canReadLine()) {
                const QByteArray answer = socket.readLine().trimmed();
                if (answer.startsWith('{')) return answer;
            }
        } else if (socket.error() != QLocalSocket::ConnectionRefusedError &&
                   socket.error() != QLocalSocket::ServerNotFoundError) {
            break;
        } else if (!QFile::exists(path)) {
            break; // nobody listens there: no monitor runs
        }
        QThread::msleep(100); // all client places taken for a moment
    }
    return {};
}

SingleInstance::Answer SingleInstance::askRunningInstance(int timeoutMs) const
{
    QString path = recordedSocketPath();
    if (path.isEmpty()) path = m_socketPath;
    if (path.isEmpty()) return Answer::NoAnswer;
    QElapsedTimer timer;
    timer.start();
    // A monitor that has all its client places taken turns a connection away at once: asked
    // again shortly, within the same time.
    while (timer.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(static_cast<int>(timeoutMs - timer.elapsed()))) {
            socket.write("show\n");
            socket.flush();
            while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState &&
                   timer.elapsed() < timeoutMs)
                if (!socket.waitForReadyRead(static_cast<int>(timeoutMs - timer.elapsed()))) break;
            const QByteArray answer = socket.canReadLine() ? socket.readLine().trimmed() : QByteArray();
            if (answer == "shown") return Answer::Shown;
            if (answer == "headless") return Answer::Headless;
        }
        QThread::msleep(100);
    }
    return Answer::NoAnswer;
}

} // namespace prjtray
