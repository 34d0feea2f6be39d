#pragma once
// A power cut, as pessimistic as POSIX allows, over the real disk. Every call goes to the real
// file system; beside it, the double keeps what a power cut would leave in the folders it
// watches, and powerCut() puts exactly that back:
//   - a file's content (its bytes, size, mode and date) reaches the disk only when an fd on it
//     is synced (sync or syncData): whatever was written after the last sync is lost;
//   - a folder's names reach the disk only when an fd on the folder itself is synced: a file
//     created, renamed, linked or removed since is back as it was then. A name whose file was
//     never synced comes back empty.
// It also counts the durable steps (a file created or truncated by open, createTemporary,
// write, sync, syncData, truncate, rename, renameNoReplace, link, unlink) and can be told to
// crash instead of doing one of them: a SimulatedCrash is thrown, and from then on nothing
// reaches the disk any more, as in a process that has died.
//
// Traps:
//   - Only regular files directly in a watched folder are kept; subfolders and what is in
//     them are left as they are (watch them too).
//   - A file is known by the double's own identity, given when it sees the file made: the
//     system hands a freed inode number to the next file. A file made in a watched folder
//     after arm() other than through the double is taken for whatever had its number.
//   - powerCut() closes the fds opened through the double and not closed through it (a dead
//     process's fds): code under test must close what it opens through the same instance.

#include "FileSystem.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <sys/stat.h>
#include <utility>

namespace testsupport {

// Thrown in place of the step the power cut interrupts. Not a std::exception, so that no
// handler of the code under test takes it for an error it can recover from.
struct SimulatedCrash {
    int step = 0;
    QString what; // the step not done, e.g. "rename /a/.prjtray-Xy12ab -> /a/b"
};

class PowerLossFileSystem : public prjtray::FileSystemWrapper {
public:
    // Over the file system in use when it is made: the real one, unless a test installed another.
    PowerLossFileSystem();

    // Folders whose files and names a power cut takes back; before arm().
    void watch(const QString &folder);
    // Everything now in the watched folders is on the disk; counting starts again from 0.
    void arm();
    // The step (1 = the first durable step after arm()) that the power cut interrupts; 0: none.
    void crashAt(int step) { m_crashAt = step; }

    int steps() const { return m_steps; }
    // One line a step, in order: what it did and on which path.
    const QStringList &stepLog() const { return m_log; }
    bool crashed() const { return m_crashed; }

    // The watched folders as the disk would hold them after a power cut now: every regular
    // file removed, then every name that reached the disk made again with the content that
    // reached it. Then armed again on what it left (the disk after a restart), no crash set.
    void powerCut();

    int open(const char *path, int flags, mode_t mode = 0) override;
    int createTemporary(char *pathTemplate, int flags) override;
    ssize_t write(int fd, const void *bytes, size_t size) override;
    int sync(int fd) override;
    int syncData(int fd) override;
    int truncate(int fd, off_t size) override;
    int close(int fd) override;
    int rename(const char *from, const char *to) override;
    int renameNoReplace(const char *from, const char *to) override;
    int link(const char *from, const char *to) override;
    int unlink(const char *path) override;

private:
    using FileId = quint64;
    using Inode = std::pair<dev_t, ino_t>;
    struct Content {
        QByteArray bytes;
        mode_t mode = 0600;
        // Never synced: dated when made again.
        timespec modified = {0, UTIME_NOW};
    };
    struct Folder {
        QByteArray path;
        Inode inode;
        std::map<QByteArray, FileId> names; // as on the disk
    };

    // False (errno EIO) once the crash has happened; throws SimulatedCrash at the crash step.
    bool step(const QByteArray &what);
    QByteArray pathOf(int fd) const;
    FileId idOf(const struct stat &st);
    FileId newId(const struct stat &st);
    void keepContent(int fd);
    void keepNames(Folder &folder);
    QList<std::pair<QByteArray, struct stat>> regularFiles(const QByteArray &folder) const;

    QList<Folder> m_folders;
    std::map<Inode, FileId> m_ids;        // the files as last seen
    std::map<FileId, Content> m_contents; // as on the disk
    std::map<int, QByteArray> m_openFds;  // fd -> path, opened through the double
    FileId m_nextId = 1;
    int m_steps = 0;
    int m_crashAt = 0;
    bool m_crashed = false;
    QStringList m_log;
};

// Puts a file system in use for one scope, and the one before it back.
class FileSystemInUse {
public:
    explicit FileSystemInUse(prjtray::FileSystem &fs)
        : m_before(prjtray::FileSystem::install(&fs))
    {
    }
    ~FileSystemInUse() { prjtray::FileSystem::install(m_before); }
    FileSystemInUse(const FileSystemInUse &) = delete;
    FileSystemInUse &operator=(const FileSystemInUse &) = delete;

private:
    prjtray::FileSystem *m_before;
};

} // namespace testsupport
