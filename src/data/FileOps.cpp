#include "FileOps.h"

#include "FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prjtray {

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = FileSystem::current().write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

ssize_t readSome(int fd, char *buffer, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

namespace {

// Length of the valid UTF-8 sequence at `p`, or 0 (overlong forms, surrogates and code
// points above U+10FFFF are not valid).
int utf8Sequence(const unsigned char *p, qsizetype left, char32_t &cp)
{
    const unsigned char b = p[0];
    int n = 0;
    if (b >= 0xC2 && b <= 0xDF)
        n = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4)
        n = 4, cp = b & 0x07;
    else
        return 0;
    if (left < n) return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

} // namespace

QString pathFromNative(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        if (p[i] < 0x80) {
            out += QChar(p[i++]);
            continue;
        }
        char32_t cp = 0;
        const int n = utf8Sequence(p + i, size - i, cp);
        if (n == 0) {
            out += QChar(char16_t(0xDC00 + p[i++]));
            continue;
        }
        out += QString::fromUcs4(&cp, 1);
        i += n;
    }
    return out;
}

QByteArray nativePath(const QString &path)
{
    QByteArray out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < path.size() &&
            QChar::isLowSurrogate(path[i + 1].unicode())) {
            out += QStringView(path).mid(i, 2).toUtf8();
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out += char(c - 0xDC00);
        } else {
            out += QStringView(path).mid(i, 1).toUtf8();
        }
    }
    return out;
}

namespace {

bool diskFailing(int error) { return error == EIO || error == ENOSPC || error == EDQUOT; }

} // namespace

QByteArray temporaryBeside(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return (slash >= 0 ? path.left(slash + 1) : QByteArray()) + ".prjtray-XXXXXX";
}

bool syncFolderOf(const QByteArray &file)
{
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? file.left(slash) : QByteArray(".");
    FileSystem &fs = FileSystem::current();
    const int fd = fs.open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return !diskFailing(errno);
    const bool synced = fs.sync(fd) == 0 || !diskFailing(errno);
    const int error = errno;
    fs.close(fd);
    errno = error;
    return synced;
}

// A file system that cannot sync a file at all (EINVAL) has kept it as well as it ever will: no
// failure of the write, which would otherwise never succeed there.
bool syncFile(int fd) { return FileSystem::current().sync(fd) == 0 || errno == EINVAL; }

namespace {

// A disk that is full or failing refuses nothing for good: the move is tried again later.
MoveResult refusalOr(MoveResult refusal) { return diskFailing(errno) ? MoveResult::Unfinished : refusal; }

// Another file system (an archive mounted or linked elsewhere): copied under a temporary name
// beside the target, synced, put in place without replacing anything, then the source
// removed. A failure on the way leaves the source where it was and no part of it at the target.
MoveResult moveAcross(const QByteArray &from, const QByteArray &to, MovedFile *moved)
{
    FileSystem &fs = FileSystem::current();
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return MoveResult::Failed;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) { // never wait on a FIFO swapped in
        ::close(in);
        errno = EINVAL;
        return MoveResult::Failed;
    }
    QByteArray temp = temporaryBeside(to);
    const int out = fs.createTemporary(temp.data(), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        return refusalOr(MoveResult::Failed);
    }
    // The mode is the file's own where the target's file system keeps modes; 0600 elsewhere.
    ::fchmod(out, st.st_mode & 0777);
    bool copied = true;
    char buffer[64 * 1024];
    while (copied) {
        const ssize_t n = readSome(in, buffer, sizeof buffer);
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        copied = writeAll(out, QByteArray::fromRawData(buffer, n));
    }
    // The date is the file's own, as a rename on the same disk keeps it, where the target's
    // file system lets us set it (vfat or CIFS mounted for a fixed owner refuse): a copy dated
    // now is still the whole file, and discarding it would leave nothing to archive.
    if (copied) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        fs.setTimes(out, times);
        copied = syncFile(out);
    }
    int error = copied ? 0 : errno;
    if (fs.close(out) != 0 && copied) {
        copied = false;
        error = errno;
    }
    // Kept open until the source's name is judged: an inode held open is not freed, so its
    // number cannot be handed to a file written meanwhile.
    const auto closeSource = qScopeGuard([in] { ::close(in); });
    MoveResult placed = MoveResult::Failed;
    if (copied) {
        placed = moveNoReplace(pathFromNative(temp), pathFromNative(to)); // same folder: no copy
        error = errno;
    }
    if (placed != MoveResult::Moved) {
        fs.unlink(temp.constData());
        errno = error;
        return copied ? placed : refusalOr(MoveResult::Failed);
    }
    if (moved) {
        moved->device = quint64(st.st_dev);
        moved->inode = quint64(st.st_ino);
    }
    // The source goes only once the copy's name is on the disk: a power cut must leave one
    // of the two.
    const bool durable = syncFolderOf(to);
    // A file written under the source's name during the copy is not the one copied: it stays
    // for its own import, and the copy is the file moved. A name taken between this look and
    // the unlink would still go; that window is two system calls wide where it was the whole
    // copy, and closing it (renaming the source aside first) has the same race at the rename.
    struct stat now {};
    if (durable && ::lstat(from.constData(), &now) == 0 &&
        (now.st_dev != st.st_dev || now.st_ino != st.st_ino))
        return MoveResult::Moved;
    if (!durable || fs.unlink(from.constData()) != 0) {
        error = errno;
        // Someone else removed the source meanwhile: the copy is the file now.
        if (durable && error == ENOENT) return MoveResult::Moved;
        // Both would stay, and the file be imported again: the move did not happen.
        fs.unlink(to.constData());
        errno = error;
        return refusalOr(MoveResult::Failed);
    }
    // Not synced further: a power cut that brings the source back brings an import again.
    syncFolderOf(from);
    return MoveResult::Moved;
}

} // namespace

namespace {

// A rename moves whatever the name led to at that moment: the target's entry now says which.
MoveResult renamedTo(const QByteArray &to, MovedFile *moved)
{
    struct stat st {};
    if (moved && ::lstat(to.constData(), &st) == 0) {
        moved->device = quint64(st.st_dev);
        moved->inode = quint64(st.st_ino);
    }
    return MoveResult::Moved;
}

} // namespace

MoveResult moveNoReplace(const QString &source, const QString &target, MovedFile *moved)
{
    if (moved) *moved = {};
    FileSystem &fs = FileSystem::current();
    const QByteArray from = nativePath(source);
    const QByteArray to = nativePath(target);
    if (fs.renameNoReplace(from.constData(), to.constData()) == 0) return renamedTo(to, moved);
    if (errno == EEXIST) return MoveResult::TargetExists;
    if (errno == EXDEV) {
        if (moved) moved->copied = true;
        return moveAcross(from, to, moved);
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return refusalOr(MoveResult::Failed);

    // The file system does not know RENAME_NOREPLACE: a hard link fails when the target exists.
    if (fs.link(from.constData(), to.constData()) == 0) {
        // Someone else may have removed the source meanwhile: the link is the file then.
        if (fs.unlink(from.constData()) == 0 || errno == ENOENT) return renamedTo(to, moved);
        // Both names would stay, and the file be imported again: the move did not happen.
        const int error = errno;
        fs.unlink(to.constData());
        errno = error;
        return refusalOr(MoveResult::Failed);
    }
    if (errno == EEXIST) return MoveResult::TargetExists;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EXDEV)
        return refusalOr(MoveResult::Failed);

    // No hard links either (some FUSE and network file systems): check, then rename.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return MoveResult::TargetExists;
    }
    if (fs.rename(from.constData(), to.constData()) == 0) return renamedTo(to, moved);
    if (errno != EXDEV) return refusalOr(MoveResult::Failed);
    if (moved) moved->copied = true;
    return moveAcross(from, to, moved);
}

bool isTemporaryName(const QString &name)
{
    static const QString prefix = QStringLiteral(".prjtray-");
    if (name.size() != prefix.size() + 6 || !name.startsWith(prefix)) return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80 || !std::isalnum(int(c))) return false;
    }
    return true;
}

QStringList removeLeftoverTemporaries(const QString &folder, const QDateTime &olderThan)
{
    QStringList removed;
    if (!linkRefusal(folder).isEmpty()) return removed;
    const QByteArray native = nativePath(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir) return removed;
    const qint64 before = olderThan.isValid() ? olderThan.toMSecsSinceEpoch() : 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!isTemporaryName(QString::fromLatin1(name))) continue;
        const QByteArray path = native + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const qint64 changed = qint64(st.st_ctim.tv_sec) * 1000 + st.st_ctim.tv_nsec / 1000000;
        if (olderThan.isValid() && changed >= before) continue;
        if (FileSystem::current().unlink(path.constData()) == 0) removed << pathFromNative(path);
    }
    ::closedir(dir);
    return removed;
}

QString hardLinkRefusal(const struct stat &st, bool protectedLinks)
{
    if (st.st_nlink <= 1) return {};
    if (!protectedLinks) return QStringLiteral("tem outros nomes (links) no disco");
    if (st.st_uid == 0 || st.st_uid == ::geteuid()) return {};
    return QStringLiteral("tem outros nomes (links) no disco e é de outro usuário (uid %1)").arg(st.st_uid);
}

bool hardLinksProtected()
{
    static const bool on = [] {
        QFile file(QStringLiteral("/proc/sys/fs/protected_hardlinks"));
        return file.open(QIODevice::ReadOnly) && file.read(16).trimmed() == "1";
    }();
    return on;
}

QString linkRefusal(const QString &path)
{
    struct stat st {};
    if (::lstat(nativePath(path).constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    if (st.st_uid == 0 || st.st_uid == ::geteuid()) return {};
    return QStringLiteral("é um link de outro usuário (uid %1), não seguido").arg(st.st_uid);
}

QString folderProblem(const QString &path)
{
    const QString refusal = linkRefusal(path);
    if (!refusal.isEmpty()) return refusal;
    const QByteArray native = nativePath(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) return systemError(errno);
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("não é uma pasta");
    if (::faccessat(AT_FDCWD, native.constData(), W_OK | X_OK, AT_EACCESS) != 0) return systemError(errno);
    return {};
}

int openToRead(const QString &path)
{
    return ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

bool statEntry(const QString &path, struct stat &st)
{
    return ::lstat(nativePath(path).constData(), &st) == 0;
}

bool statFile(const QString &path, struct stat &st) { return ::stat(nativePath(path).constData(), &st) == 0; }

QDateTime modificationTime(const QString &path)
{
    struct stat st {};
    if (!statFile(path, st)) return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

bool removeFile(const QString &path)
{
    return FileSystem::current().unlink(nativePath(path).constData()) == 0;
}

bool entryExists(const QString &path)
{
    struct stat st {};
    return statEntry(path, st);
}

} // namespace prjtray
