/*
 * Builds a file in a temporary beside its target and swaps it in whole. append() gathers pieces
 * and hands full buffers to write; commit() flushes, syncs, closes, renames and then syncs the
 * folder, in that order, so the name never points at contents not yet on disk. Errors go through
 * fail(), which cleans up before it throws. m_fd and m_temp say what is left to clean.
 */
#include "AtomicFile.h"

#include "FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace prjtray {

AtomicFile::AtomicFile(const QString &path, int permissions)
    : m_path(path)
    , m_permissions(permissions)
{
}

void AtomicFile::create()
{
    // createTemporary writes the final name into temp's own bytes. Both members are set before
    // fchmod, so that a failure there already finds the descriptor to close and the file to
    // remove.
    FileSystem &fs = FileSystem::current();
    QByteArray temp = temporaryBeside(nativePath(m_path));
    const int fd = fs.createTemporary(temp.data(), O_CLOEXEC); // mode 0600 from the start
    if (fd < 0) {
        throw FileError(
            QStringLiteral("Não foi possível criar %1: %2").arg(m_path, systemError(errno)).toStdString());
    }
    m_fd = fd;
    m_temp = temp;
    if (::fchmod(fd, static_cast<mode_t>(m_permissions)) != 0) fail(errno);
    m_buffer.reserve(bufferBytes);
}

bool AtomicFile::writeOut(QByteArrayView bytes)
{
    return writeAll(m_fd, QByteArray::fromRawData(bytes.data(), bytes.size()));
}

void AtomicFile::flush()
{
    if (m_buffer.isEmpty()) return;
    if (!writeOut(m_buffer)) fail(errno);
    m_buffer.resize(0); // keeps its allocation for the next pieces
}

void AtomicFile::append(QByteArrayView bytes)
{
    if (!started()) create();
    // With 60 KiB held, a 10 KiB piece flushes first and is then buffered alone. A piece of 64 KiB
    // or more finds the buffer empty here, so writing it directly keeps the order.
    if (m_buffer.size() + bytes.size() > bufferBytes) flush();
    if (bytes.size() < bufferBytes)
        m_buffer.append(bytes);
    else if (!writeOut(bytes))
        fail(errno);
}

bool AtomicFile::commit(Replace replace)
{
    if (!started()) create();
    flush();
    FileSystem &fs = FileSystem::current();
    if (!syncFile(m_fd)) fail(errno);
    // Given up before the close, so that a failed close is not repeated by discard() on a number
    // that may be reused.
    const int fd = std::exchange(m_fd, -1);
    if (fs.close(fd) != 0) fail(errno);
    const QByteArray target = nativePath(m_path);
    if (replace == Replace::Always) {
        if (fs.rename(m_temp.constData(), target.constData()) != 0) fail(errno);
    } else {
        const MoveResult moved = moveNoReplace(pathFromNative(m_temp), m_path);
        if (moved == MoveResult::TargetExists) {
            discard();
            return false;
        }
        if (moved != MoveResult::Moved) fail(errno);
    }
    // The temporary's name no longer exists; forgotten here, a failing folder sync cannot unlink
    // anything.
    m_temp.clear();
    m_buffer = QByteArray();
    // In place, but a power cut could still take the new name: the caller tries again.
    if (!syncFolderOf(target)) fail(errno);
    return true;
}

void AtomicFile::discard()
{
    FileSystem &fs = FileSystem::current();
    if (m_fd >= 0) fs.close(std::exchange(m_fd, -1));
    if (!m_temp.isEmpty()) fs.unlink(m_temp.constData());
    m_temp.clear();
    m_buffer = QByteArray();
}

// The error comes as an argument because the close and unlink in discard() may overwrite errno.
void AtomicFile::fail(int error)
{
    discard();
    throw FileError(
        QStringLiteral("Não foi possível gravar %1: %2").arg(m_path, systemError(error)).toStdString());
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, int permissions, Replace replace)
{
    AtomicFile file(path, permissions);
    file.append(bytes);
    return file.commit(replace);
}

} // namespace prjtray
