#pragma once
// One monitor per program folder.
//
// The lock is prjTray.lock in the program folder, held with flock() on a descriptor opened
// close-on-exec: the kernel releases it when the process dies, however it dies, and a
// restarted instance does not inherit it. The running instance listens on a local socket
// that only the monitor's user can reach: in the user's runtime folder (named after the
// program folder's path) when that folder is the user's and private, else beside the lock,
// else (a socket path has at most 108 bytes, and some file systems hold no sockets) in a
// private folder made with a name nobody can foresee in the temporary folder. The lock file
// holds the instance's pid and the socket it listens on; a second start asks that socket to
// show the window. A socket file left by a killed process is removed, but only by the holder
// of the lock. At most 16 clients at a time, each for at most five seconds and one short line.
//
// The socket is served by a thread of its own, so that a status question is answered at once
// even while the GUI thread is held (a pass waiting on a server that does not answer). A
// request to show the window is handed to the GUI thread, and answered once it has run there.

#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace prjtray {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Answer { Shown, Headless, NoAnswer };

    explicit SingleInstance(const QString &programFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process now holds the lock. False when another instance holds it, or
    // when the lock file cannot be opened or locked: lockProblem() then says why.
    bool tryLock();
    QString lockProblem() const { return m_lockProblem; }
    // Waits for the lock that the instance this one replaces (process `pid`, named in the log)
    // holds until it ends, then takes it. Gives up, returning false, after `maxSeconds`.
    bool lockAfter(qint64 pid, int maxSeconds);

    // Starts answering second starts; `onShow` returns false when there is no window
    // (headless), and runs on the guard's own thread (the GUI's). Call after the data module
    // exists.
    bool listen(std::function<bool()> onShow);

    // From a second start: asks the running instance to show its window.
    Answer askRunningInstance(int timeoutMs = 3000) const;

    // What the running instance answers to "status" (one line, its health as JSON). The
    // provider runs on the listening thread, so it must be safe to call from there; once this
    // returns, the provider that it replaces runs no more. Asked with askStatus(), which takes
    // no lock: empty when no instance answers within `timeoutMs`.
    void setStatusProvider(std::function<QByteArray()> provider);
    QByteArray askStatus(int timeoutMs) const;

    // Where it listens, or would listen; empty before listen() when only a private folder fits.
    QString socketPath() const { return m_socketPath; }
    int clients() const { return m_clients; }
    QString lockPath() const { return m_lockPath; }

private:
    class Listener;
    class ListenerThread;

    void writeLockFile();
    QString recordedSocketPath() const;
    QByteArray statusAnswer() const;
    bool showYourself();

    QString m_lockPath;
    QString m_socketPath;
    QString m_listeningPath;
    QString m_privateFolder; // made by listen(), removed at the end
    QString m_lockProblem;
    bool m_locked = false;
    int m_fd = -1;
    std::unique_ptr<ListenerThread> m_thread;
    std::function<bool()> m_onShow;
    mutable QMutex m_statusMutex; // held while the provider runs
    std::function<QByteArray()> m_status;
    std::atomic<int> m_clients = 0;
};

} // namespace prjtray
