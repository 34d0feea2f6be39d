#include "FileOps.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prjtray {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw FileError(QStringLiteral("%1 %2: %3").arg(what, path, systemError(error)).toStdString());
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// The rename itself reaches the disk only with its folder.
void syncFolderOf(const QByteArray &file)
{
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? file.left(slash) : QByteArray(".");
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &bytes, int permissions, Replace replace)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // mode 0600 from the start
    if (fd < 0) fail(QStringLiteral("Não foi possível criar"), path, errno);
    auto discard = [&](int error) {
        ::close(fd);
        ::unlink(temp.constData());
        fail(QStringLiteral("Não foi possível gravar"), path, error);
    };
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) discard(errno);
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) discard(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        fail(QStringLiteral("Não foi possível gravar"), path, error);
    }
    if (replace == Replace::Always) {
        if (::rename(temp.constData(), target.constData()) != 0) {
            const int error = errno;
            ::unlink(temp.constData());
            fail(QStringLiteral("Não foi possível gravar"), path, error);
        }
        syncFolderOf(target);
        return true;
    }
    const MoveResult moved = moveNoReplace(QFile::decodeName(temp), path);
    if (moved != MoveResult::Moved) {
        const int error = errno;
        ::unlink(temp.constData());
        if (moved == MoveResult::TargetExists) return false;
        fail(QStringLiteral("Não foi possível gravar"), path, error);
    }
    syncFolderOf(target);
    return true;
}

MoveResult moveNoReplace(const QString &source, const QString &target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return MoveResult::Moved;
    if (errno == EEXIST) return MoveResult::TargetExists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return MoveResult::Failed;

    // The file system does not know RENAME_NOREPLACE: a hard link fails when the target exists.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return MoveResult::Moved;
    }
    if (errno == EEXIST) return MoveResult::TargetExists;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EXDEV)
        return MoveResult::Failed;

    // No hard links either (some FUSE and network file systems): check, then rename.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return MoveResult::TargetExists;
    }
    return ::rename(from.constData(), to.constData()) == 0 ? MoveResult::Moved : MoveResult::Failed;
}

} // namespace prjtray
