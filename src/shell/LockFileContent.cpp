/*
 * Builds the lock file's text and reads the socket path back, using the local file name encoding
 * both ways.
 */
#include "LockFileContent.h"

#include <QFile>
#include <QList>

namespace prjtray {

QByteArray lockFileContent(qint64 pid, const QString &socketPath)
{
    QByteArray content = QByteArray::number(pid) + '\n';
    if (!socketPath.isEmpty()) content += QFile::encodeName(socketPath) + '\n';
    return content;
}

QString socketPathInLockFile(const QByteArray &content)
{
    const QList<QByteArray> lines = content.split('\n');
    // "4242\n" splits into two parts, the second empty, so it names no socket.
    if (lines.size() < 2 || lines[1].isEmpty() || lines[1].size() > socketPathLimit) return {};
    return QFile::decodeName(lines[1]);
}

} // namespace prjtray
