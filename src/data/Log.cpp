#include "Log.h"

#include "RepeatedLines.h"

#include <QFile>
#include <QMutex>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
    bool cut = false; // the file ends in part of a line (a full disk, a crash in a write)
    bool echo = true;
    std::function<QDateTime()> clock;
    RepeatedLines repeats;
};

State &state()
{
    static State s;
    return s;
}

void openFile(State &s)
{
    s.fd = ::open(QFile::encodeName(s.path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  0600);
    if (s.fd < 0) return;
    ::fchmod(s.fd, 0600);
    struct stat st {};
    s.size = ::fstat(s.fd, &st) == 0 ? st.st_size : 0;
    // Read and write: whether the file ends in part of a line is read from its last byte.
    char last = '\n';
    s.cut = s.size > 0 && ::pread(s.fd, &last, 1, s.size - 1) == 1 && last != '\n';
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

// Set while this thread holds the log: a Qt message raised meanwhile is dropped, not written
// (the mutex is not recursive).
thread_local bool t_writing = false;

class Writing {
public:
    explicit Writing(State &s)
        : m_lock(&s.mutex)
    {
        t_writing = true;
    }
    ~Writing() { t_writing = false; }
    Writing(const Writing &) = delete;
    Writing &operator=(const Writing &) = delete;

private:
    QMutexLocker<QMutex> m_lock;
};

QDateTime now(const State &s) { return s.clock ? s.clock() : QDateTime::currentDateTime(); }

// `text` is one line already; the caller holds the mutex.
void append(State &s, const QString &text, const QDateTime &at)
{
    const QByteArray line =
        (at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + text + u'\n').toUtf8();
    if (s.echo) std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    if (s.fd < 0) return;
    if (s.size + line.size() > Log::maxBytes) rotate(s);
    if (s.fd < 0) return;
    // A line that a full disk cut short is ended first: the next one never continues it.
    const QByteArray bytes = s.cut ? '\n' + line : line;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(s.fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += n;
    }
    s.size += written;
    if (written > 0) s.cut = written < bytes.size();
}

} // namespace

void Log::open(const QString &path, bool echoToStderr)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.fd >= 0) ::close(s.fd);
    s.path = path;
    s.echo = echoToStderr;
    s.repeats = {};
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

bool Log::shownEscaped(char16_t c)
{
    // C0, DEL and C1; the line and paragraph separators; the bidirectional marks, embeddings,
    // overrides and isolates.
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString Log::oneLine(const QString &line)
{
    QString text;
    text.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if (c == u'\r' && i + 1 < line.size() && line[i + 1] == u'\n') {
            text += QStringLiteral("\\n");
            ++i;
        } else if (c == u'\n') {
            text += QStringLiteral("\\n");
        } else if (c == u'\r') {
            text += QStringLiteral("\\r");
        } else if (c < 0x100 && shownEscaped(c)) {
            text += QStringLiteral("\\x%1").arg(int(c), 2, 16, QChar(u'0'));
        } else if (shownEscaped(c)) {
            text += QStringLiteral("\\u%1").arg(int(c), 4, 16, QChar(u'0'));
        } else {
            text += line[i];
        }
    }
    return text;
}

void Log::write(const QString &line)
{
    const QString text = oneLine(line);
    State &s = state();
    const Writing writing(s);
    append(s, text, now(s));
}

void Log::recurring(const QString &line)
{
    const QString text = oneLine(line);
    State &s = state();
    const Writing writing(s);
    const QDateTime at = now(s);
    for (const QString &written : s.repeats.line(text, at)) append(s, written, at);
}

void Log::passEnded()
{
    State &s = state();
    const Writing writing(s);
    const QDateTime at = now(s);
    for (const QString &written : s.repeats.passEnded(at)) append(s, written, at);
}

void Log::setClock(std::function<QDateTime()> clock)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.clock = std::move(clock);
}

void Log::takeQtMessages()
{
    // Qt ends the process itself after a fatal message.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        if (!t_writing) recurring(QStringLiteral("Qt: ") + message);
    });
    // Qt may still speak while statics are destroyed: the log's state, made before this, goes
    // after the handlers registered now, so its messages go back to Qt's own handler first.
    state();
    std::atexit([] { qInstallMessageHandler(nullptr); });
}

} // namespace prjtray
