#pragma once
// What prjTray.lock holds: the pid of the instance that holds the lock, then the socket it
// listens on, one a line ("4242\n/run/user/1000/prjTray-1000-0123456789abcdef.sock\n").
// Anyone who can write the program folder can write this file, and a second start or a
// status question trusts only the socket line, and only as a path that fits a socket.

#include <QByteArray>
#include <QString>

namespace prjtray {

// sun_path holds 108 bytes with the final NUL.
constexpr qsizetype socketPathLimit = 107;

// The file's content; the socket line only when `socketPath` is not empty.
QByteArray lockFileContent(qint64 pid, const QString &socketPath);

// The socket named by a lock file's content (its first bytes, as read); empty when there is no
// second line, or it is empty or longer than a socket path can be.
QString socketPathInLockFile(const QByteArray &content);

} // namespace prjtray
