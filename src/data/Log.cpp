#include "Log.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prjtray {
namespace {

struct State {
    QMutex mutex;
    QString path;
    int fd = -1;
    qint64 size = 0;
    bool echo = true;
};

State &state()
{
    static State s;
    return s;
}

void openFile(State &s)
{
    s.fd = ::open(QFile::encodeName(s.path).constData(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s.fd < 0) return;
    ::fchmod(s.fd, 0600);
    struct stat st {};
    s.size = ::fstat(s.fd, &st) == 0 ? st.st_size : 0;
}

void rotate(State &s)
{
    ::close(s.fd);
    s.fd = -1;
    for (int i = Log::keptFiles - 1; i >= 1; --i)
        ::rename(QFile::encodeName(s.path + u'.' + QString::number(i)).constData(),
                 QFile::encodeName(s.path + u'.' + QString::number(i + 1)).constData());
    ::rename(QFile::encodeName(s.path).constData(),
             QFile::encodeName(s.path + QStringLiteral(".1")).constData());
    openFile(s);
}

} // namespace

void Log::open(const QString &path, bool echoToStderr)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.fd >= 0) ::close(s.fd);
    s.path = path;
    s.echo = echoToStderr;
    openFile(s);
}

void Log::close()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
}

QString Log::path()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return s.path;
}

void Log::write(const QString &line)
{
    // One event, one line: line breaks inside a message (driver texts have them) are shown escaped.
    QString text = line;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\r', QStringLiteral("\\r"));
    const QByteArray bytes =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + text + u'\n')
            .toUtf8();

    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.echo || s.fd < 0) {
        if (s.echo) std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    }
    if (s.fd < 0) return;
    if (s.size + bytes.size() > maxBytes) rotate(s);
    if (s.fd < 0) return;
    if (::write(s.fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size())
        s.size += bytes.size();
}

} // namespace prjtray
