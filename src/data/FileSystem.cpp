/*
 * Hands each operation straight to its system call, leaving result and errno as the kernel or libc
 * set them. One process-wide pointer decides which instance current() returns, so an install()
 * takes effect at the next current() call, while a reference obtained earlier still reaches the
 * old instance.
 */
#include "FileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prjtray {

namespace {

FileSystem *installed = nullptr;

} // namespace

// The leading :: matters wherever member and system call share a name: without it the member would
// call itself without end.
int FileSystem::open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileSystem::createTemporary(char *pathTemplate, int flags) { return ::mkostemp(pathTemplate, flags); }
ssize_t FileSystem::write(int fd, const void *bytes, size_t size) { return ::write(fd, bytes, size); }
int FileSystem::sync(int fd) { return ::fsync(fd); }
int FileSystem::syncData(int fd) { return ::fdatasync(fd); }
int FileSystem::truncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int FileSystem::setTimes(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int FileSystem::close(int fd) { return ::close(fd); }
int FileSystem::rename(const char *from, const char *to) { return ::rename(from, to); }
int FileSystem::renameNoReplace(const char *from, const char *to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int FileSystem::link(const char *from, const char *to) { return ::link(from, to); }
int FileSystem::unlink(const char *path) { return ::unlink(path); }

FileSystem &FileSystem::current()
{
    static FileSystem real;
    return installed ? *installed : real;
}

FileSystem *FileSystem::install(FileSystem *fs)
{
    // Returned so that a caller can put the previous instance back, which lets installs nest.
    FileSystem *before = installed;
    installed = fs;
    return before;
}

} // namespace prjtray
