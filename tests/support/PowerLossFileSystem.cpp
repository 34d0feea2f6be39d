/*
 * Durable calls pass through step(), which counts and logs them or stops them, before they reach
 * the wrapped file system. Two records shadow the disk: m_contents holds what each file had when
 * last synced, and each folder's names hold which file each name led to when the folder was last
 * synced. A FileId joins the two, so content follows a file across renames. powerCut() rebuilds
 * the folders from these records alone. The order of use is watch(), arm(), crashAt() if wanted,
 * the code under test, then powerCut().
 */
#include "PowerLossFileSystem.h"

#include "FileOps.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

namespace {

// For failures of the double's own bookkeeping, which throw instead of returning -1 to the code
// under test. The reason is read from errno, so call it straight after the call that failed.
[[noreturn]] void broken(const QByteArray &what)
{
    throw std::runtime_error("power cut: " + what.toStdString() + ": " + std::strerror(errno));
}

QByteArray readAll(int fd, const QByteArray &what)
{
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = prjtray::readSome(fd, buffer, sizeof buffer);
        if (n < 0) broken("read " + what);
        if (n == 0) return bytes;
        bytes.append(buffer, n);
    }
}

} // namespace

PowerLossFileSystem::PowerLossFileSystem()
    : FileSystemWrapper(prjtray::FileSystem::current())
{
}

// The folder's record stays blank until arm() fills it. A powerCut() before that would delete the
// folder's regular files and put none back.
void PowerLossFileSystem::watch(const QString &folder)
{
    m_folders.append({prjtray::nativePath(QDir::cleanPath(QDir(folder).absolutePath())), {}, {}});
}

void PowerLossFileSystem::arm()
{
    // m_nextId is not reset with the maps, so an id is never given out twice, even across several
    // power cuts.
    m_ids.clear();
    m_contents.clear();
    for (Folder &folder : m_folders) {
        struct stat st {};
        if (::stat(folder.path.constData(), &st) != 0) broken("watch " + folder.path);
        folder.inode = {st.st_dev, st.st_ino};
        folder.names.clear();
        for (const auto &[name, file] : regularFiles(folder.path)) {
            const QByteArray path = folder.path + '/' + name;
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) broken("open " + path);
            const QByteArray bytes = readAll(fd, path);
            ::close(fd);
            // Two names hard-linked to one inode get the same id here and so share one content.
            const FileId id = idOf(file);
            m_contents[id] = {bytes, file.st_mode & 07777, file.st_mtim};
            folder.names[name] = id;
        }
    }
    m_steps = 0;
    m_log.clear();
    m_crashed = false;
}

void PowerLossFileSystem::powerCut()
{
    // Closes through m_target because this class's own close() would erase from m_openFds while
    // the loop walks it.
    for (const auto &[fd, path] : m_openFds) m_target.close(fd);
    m_openFds.clear();
    for (const Folder &folder : m_folders) {
        // The old files must go first: the O_EXCL below refuses a name that still exists.
        for (const auto &[name, file] : regularFiles(folder.path))
            if (::unlink((folder.path + '/' + name).constData()) != 0) broken("unlink " + name);
        for (const auto &[name, id] : folder.names) {
            const QByteArray path = folder.path + '/' + name;
            const auto kept = m_contents.find(id);
            // Never synced: the name reached the disk, none of the bytes did.
            const Content content = kept != m_contents.end() ? kept->second : Content{};
            const int fd =
                ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) broken("make again " + path);
            // The access time is left alone. The date is set after the bytes are written, since
            // writing would change it, and fchmod gives the exact mode whatever the umask.
            const struct timespec times[2] = {{0, UTIME_OMIT}, content.modified};
            if (!prjtray::writeAll(fd, content.bytes) || ::fchmod(fd, content.mode) != 0 ||
                ::futimens(fd, times) != 0 || ::close(fd) != 0)
                broken("make again " + path);
        }
    }
    // arm() leaves m_crashAt as it is, so it is cleared here. arm() then ends the crashed state
    // and records the new files, whose inodes differ from those noted before.
    m_crashAt = 0;
    arm();
}

bool PowerLossFileSystem::step(const QByteArray &what)
{
    if (m_crashed) {
        errno = EIO; // the process is dead: nothing it still does reaches the disk
        return false;
    }
    m_log << prjtray::pathFromNative(what);
    // With crashAt(3), steps 1 and 2 are carried out; the third is logged and throws before its
    // caller forwards it, leaving steps() at 3. The count is raised before the comparison, so a
    // crash step of 0 never matches.
    if (++m_steps == m_crashAt) {
        m_crashed = true;
        throw SimulatedCrash{m_steps, m_log.last()};
    }
    return true;
}

QByteArray PowerLossFileSystem::pathOf(int fd) const
{
    const auto it = m_openFds.find(fd);
    return it != m_openFds.end() ? it->second : "fd " + QByteArray::number(fd);
}

PowerLossFileSystem::FileId PowerLossFileSystem::idOf(const struct stat &st)
{
    const auto [it, added] = m_ids.try_emplace({st.st_dev, st.st_ino}, m_nextId);
    if (added) ++m_nextId;
    return it->second;
}

PowerLossFileSystem::FileId PowerLossFileSystem::newId(const struct stat &st)
{
    // Overwrites where idOf() would keep the entry. If a removed file had inode 70 and id 4 and a
    // new file receives inode 70, it gets id 5. The content under 4 stays for the name that still
    // leads to it on the disk.
    m_ids[{st.st_dev, st.st_ino}] = m_nextId;
    return m_nextId++;
}

void PowerLossFileSystem::keepContent(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // The fd itself may be open for writing only: read the file through a fresh one.
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    // Opening through /proc reaches the same file even after a rename or unlink, and starts at
    // offset 0 without moving the offset of the caller's fd.
    const int in = ::open(proc.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) broken("read back " + pathOf(fd));
    const QByteArray bytes = readAll(in, pathOf(fd));
    ::close(in);
    m_contents[idOf(st)] = {bytes, st.st_mode & 07777, st.st_mtim};
}

// Replaces the whole set, so removals reach the disk together with additions. If a synced
// temporary with id 7 is renamed over b, b leads to its old id until this runs and to 7
// afterwards. A file without synced content still gets its id here.
void PowerLossFileSystem::keepNames(Folder &folder)
{
    folder.names.clear();
    for (const auto &[name, file] : regularFiles(folder.path)) folder.names[name] = idOf(file);
}

QList<std::pair<QByteArray, struct stat>> PowerLossFileSystem::regularFiles(const QByteArray &folder) const
{
    QList<std::pair<QByteArray, struct stat>> files;
    DIR *dir = ::opendir(folder.constData());
    if (!dir) broken("list " + folder);
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st {};
        // Symbolic links are not followed, so links, subfolders, "." and ".." drop out, as does an
        // entry that vanished since it was listed.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            files.append({QByteArray(entry->d_name), st});
    }
    ::closedir(dir);
    return files;
}

int PowerLossFileSystem::open(const char *path, int flags, mode_t mode)
{
    // A file made or emptied is a step; opening one to write into it or to sync it is not.
    if ((flags & (O_CREAT | O_TRUNC)) && !step("open " + QByteArray(path))) return -1;
    // Opens that are not steps never ask step(), so the crashed state has to be tested here as
    // well.
    if (m_crashed) {
        errno = EIO;
        return -1;
    }
    struct stat before {};
    // Must be looked up before the open, since O_CREAT succeeds on old and new files alike. An
    // existing file that is only truncated keeps its id, and with it the content of its last sync.
    const bool existed = ::lstat(path, &before) == 0;
    const int fd = m_target.open(path, flags, mode);
    if (fd < 0) return fd;
    m_openFds[fd] = path;
    struct stat st {};
    if ((flags & O_CREAT) && !existed && ::fstat(fd, &st) == 0) newId(st);
    return fd;
}

int PowerLossFileSystem::createTemporary(char *pathTemplate, int flags)
{
    if (!step("create " + QByteArray(pathTemplate))) return -1;
    const int fd = m_target.createTemporary(pathTemplate, flags);
    if (fd < 0) return fd;
    // Taken after the call, which may write the chosen name into the template. The log line above
    // holds the template as it was passed in.
    m_openFds[fd] = pathTemplate;
    struct stat st {};
    if (::fstat(fd, &st) == 0) newId(st);
    return fd;
}

ssize_t PowerLossFileSystem::write(int fd, const void *bytes, size_t size)
{
    if (!step("write " + pathOf(fd))) return -1;
    return m_target.write(fd, bytes, size);
}

int PowerLossFileSystem::sync(int fd)
{
    if (!step("sync " + pathOf(fd))) return -1;
    const int result = m_target.sync(fd);
    struct stat st {};
    // A failed sync records nothing, so the previous content or names remain what a power cut
    // restores.
    if (result != 0 || ::fstat(fd, &st) != 0) return result;
    if (S_ISREG(st.st_mode)) keepContent(fd);
    if (S_ISDIR(st.st_mode))
        for (Folder &folder : m_folders)
            if (folder.inode == Inode{st.st_dev, st.st_ino}) keepNames(folder);
    return result;
}

int PowerLossFileSystem::syncData(int fd)
{
    if (!step("syncData " + pathOf(fd))) return -1;
    const int result = m_target.syncData(fd);
    // On a folder's fd this keeps nothing: names are recorded by sync() alone.
    if (result == 0) keepContent(fd); // fdatasync takes the size with the bytes
    return result;
}

int PowerLossFileSystem::truncate(int fd, off_t size)
{
    if (!step("truncate " + pathOf(fd) + " to " + QByteArray::number(qint64(size)))) return -1;
    return m_target.truncate(fd, size);
}

int PowerLossFileSystem::close(int fd)
{
    // Forgotten before closing, because the system may give the number to the next open. Closing
    // is not a step and makes nothing durable.
    m_openFds.erase(fd);
    return m_target.close(fd); // a dead process's fds are closed too
}

int PowerLossFileSystem::rename(const char *from, const char *to)
{
    if (!step("rename " + QByteArray(from) + " -> " + to)) return -1;
    // The records stay untouched here and in the link and unlink calls below. Only a sync of the
    // folder makes the change last, and until then powerCut() brings the old names back.
    return m_target.rename(from, to);
}

int PowerLossFileSystem::renameNoReplace(const char *from, const char *to)
{
    if (!step("renameNoReplace " + QByteArray(from) + " -> " + to)) return -1;
    return m_target.renameNoReplace(from, to);
}

int PowerLossFileSystem::link(const char *from, const char *to)
{
    if (!step("link " + QByteArray(from) + " -> " + to)) return -1;
    return m_target.link(from, to);
}

int PowerLossFileSystem::unlink(const char *path)
{
    if (!step("unlink " + QByteArray(path))) return -1;
    return m_target.unlink(path);
}

} // namespace testsupport
