#pragma once
// The system calls behind every durable step of FileOps and the export record: what a crash
// or a power cut can catch half done. The process uses one instance, the real system's, unless
// a test installs another: a double that wraps the real one to inject faults (a full disk, an
// I/O error, a power cut that forgets what was never synced).
//
// Each call has its system call's contract: -1 (or a negative count) with errno on failure.

#include <sys/types.h>

struct timespec;

namespace prjtray {

class FileSystem {
public:
    FileSystem() = default;
    virtual ~FileSystem() = default;
    FileSystem(const FileSystem &) = delete;
    FileSystem &operator=(const FileSystem &) = delete;

    // open(2) and mkostemp(3) (which fills in the template's XXXXXX).
    virtual int open(const char *path, int flags, mode_t mode = 0);
    virtual int createTemporary(char *pathTemplate, int flags);
    virtual ssize_t write(int fd, const void *bytes, size_t size);
    virtual int sync(int fd);     // fsync(2): the file's data and its size; a folder's entries
    virtual int syncData(int fd); // fdatasync(2)
    virtual int truncate(int fd, off_t size);
    virtual int setTimes(int fd, const struct timespec times[2]); // futimens(2)
    virtual int close(int fd);
    virtual int rename(const char *from, const char *to);
    // renameat2(2) with RENAME_NOREPLACE.
    virtual int renameNoReplace(const char *from, const char *to);
    virtual int link(const char *from, const char *to);
    virtual int unlink(const char *path);

    // The instance in use; the real system's unless a test installed another.
    static FileSystem &current();
    // Puts `fs` in use (nullptr: the real system's again) and returns the one it replaces.
    // Not owned; the caller keeps it alive while it is installed. Not thread-safe: tests install
    // before they start what they test.
    static FileSystem *install(FileSystem *fs);
};

// Forwards every call to `target`: the base of doubles that change a few calls.
class FileSystemWrapper : public FileSystem {
public:
    explicit FileSystemWrapper(FileSystem &target)
        : m_target(target)
    {
    }
    int open(const char *path, int flags, mode_t mode = 0) override
    {
        return m_target.open(path, flags, mode);
    }
    int createTemporary(char *pathTemplate, int flags) override
    {
        return m_target.createTemporary(pathTemplate, flags);
    }
    ssize_t write(int fd, const void *bytes, size_t size) override { return m_target.write(fd, bytes, size); }
    int sync(int fd) override { return m_target.sync(fd); }
    int syncData(int fd) override { return m_target.syncData(fd); }
    int truncate(int fd, off_t size) override { return m_target.truncate(fd, size); }
    int setTimes(int fd, const struct timespec times[2]) override { return m_target.setTimes(fd, times); }
    int close(int fd) override { return m_target.close(fd); }
    int rename(const char *from, const char *to) override { return m_target.rename(from, to); }
    int renameNoReplace(const char *from, const char *to) override
    {
        return m_target.renameNoReplace(from, to);
    }
    int link(const char *from, const char *to) override { return m_target.link(from, to); }
    int unlink(const char *path) override { return m_target.unlink(path); }

protected:
    FileSystem &m_target;
};

} // namespace prjtray
