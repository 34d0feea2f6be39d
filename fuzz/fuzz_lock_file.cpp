// The lock file from any content (anyone who can write the program folder can write it): a
// socket path that fits a socket, or none; and what an instance writes is read back as it was.
#include "LockFileContent.h"

#include <QFile>
#include <cstdint>

using namespace prjtray;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString socket = socketPathInLockFile(content);
    if (!socket.isEmpty()) {
        const QList<QByteArray> lines = content.split('\n');
        if (lines.size() < 2 || lines[1].isEmpty() || lines[1].size() > socketPathLimit) __builtin_trap();
        if (socket.contains(u'\n')) __builtin_trap();
    }

    // The same bytes as the socket of a running instance, after a pid taken from the first ones.
    if (size < 4) return 0;
    const qint64 pid = qint64(data[0] | data[1] << 8 | data[2] << 16 | (data[3] & 0x3F) << 24);
    const QString path = QString::fromUtf8(content.sliced(4));
    if (path.contains(u'\n')) return 0; // ends the line early: a folder so named is not read back
    const QByteArray written = lockFileContent(pid, path);
    if (!written.startsWith(QByteArray::number(pid) + '\n')) __builtin_trap();
    const bool fits = !path.isEmpty() && QFile::encodeName(path).size() <= socketPathLimit;
    if (socketPathInLockFile(written) != (fits ? path : QString())) __builtin_trap();
    return 0;
}
