#pragma once
// One monitor per program folder.
//
// The lock is prjTray.lock in the program folder, held with flock() on a descriptor opened
// close-on-exec: the kernel releases it when the process dies, however it dies, and a
// restarted instance does not inherit it. The running instance listens on a local socket
// that only the monitor's user can reach: in the user's runtime folder (named after the
// program folder's path), else beside the lock, else (a socket path has at most 108 bytes)
// in a private folder of the user's own in the temporary folder; a second start asks it to
// show its window. A socket file left by a killed process is removed, but only by the holder
// of the lock. At most 16 clients at a time, each for at most five seconds and one short line.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

namespace prjtray {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Answer { Shown, Headless, NoAnswer };

    explicit SingleInstance(const QString &programFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process now holds the lock.
    bool tryLock();
    // Waits while process `pid` lives (the instance that this one replaces), logging as it
    // waits, then takes the lock. Gives up, returning false, after `maxSeconds`.
    bool lockAfter(qint64 pid, int maxSeconds);

    // Starts answering second starts; `onShow` returns false when there is no window
    // (headless). Call after the data module exists.
    bool listen(std::function<bool()> onShow);

    // From a second start: asks the running instance to show its window.
    Answer askRunningInstance(int timeoutMs = 3000) const;

    QString socketPath() const { return m_socketPath; } // empty when there is no safe place
    int clients() const { return m_clients; }
    QString lockPath() const { return m_lockPath; }

private:
    QString m_lockPath;
    QString m_socketPath;
    int m_fd = -1;
    QLocalServer m_server;
    std::function<bool()> m_onShow;
    QString m_socketProblem;
    int m_clients = 0;
};

} // namespace prjtray
