/* Preloaded into the real executable by the fault harness: counts the durable steps that
 * touch the watched paths (every create, write, sync, truncate, rename, link and unlink, plus
 * the legacy commit, before and after it) and either kills the process with SIGKILL just
 * before step N, or makes the chosen calls fail with an errno while a flag file exists.
 *
 *   PRJTRAY_FAULT_PATHS   watched path prefixes, ':' between them; "/a/b/" also covers "/a/b"
 *   PRJTRAY_FAULT_SKIP    prefixes never counted (the log, the lock)
 *   PRJTRAY_FAULT_STEPS   file that gets one line per step: "<n> <call> <path>"
 *   PRJTRAY_FAULT_KILL_AT n: SIGKILL before step n (0 or unset: count only)
 *   PRJTRAY_FAULT_STATEMENTS  set: every legacy statement (SQLExecute) is a step too, for a
 *                         source whose tables keep no transactions
 *   PRJTRAY_FAULT_ERRNO   errno for the calls named in PRJTRAY_FAULT_CALLS (write,sync,rename,
 *                         open, ',' between them) on watched paths, while the file named by
 *                         PRJTRAY_FAULT_WHILE exists
 *
 * An fd's path is read from /proc/self/fd: a file created under a random name is still seen. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sql.h>

static atomic_long steps;

static const char *env(const char *name)
{
    const char *value = getenv(name);
    return value && *value ? value : NULL;
}

static int listed(const char *list, const char *path)
{
    if (!list || !path) return 0;
    for (const char *p = list; *p;) {
        const char *end = strchr(p, ':');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n > 0 && strncmp(path, p, n) == 0) return 1;
        if (n > 1 && p[n - 1] == '/' && strlen(path) == n - 1 && strncmp(path, p, n - 1) == 0) return 1;
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

static int watched(const char *path)
{
    return listed(env("PRJTRAY_FAULT_PATHS"), path) && !listed(env("PRJTRAY_FAULT_SKIP"), path);
}

static int fdPath(int fd, char *out, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    if (n < 0) return 0;
    out[n] = 0;
    return 1;
}

static void record(long n, const char *call, const char *path)
{
    const char *file = env("PRJTRAY_FAULT_STEPS");
    if (!file) return;
    char line[4200];
    int len = snprintf(line, sizeof line, "%ld %s %s\n", n, call, path ? path : "-");
    if (len <= 0) return;
    if (len >= (int)sizeof line) len = (int)sizeof line - 1;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    syscall(SYS_write, fd, line, (size_t)len);
    syscall(SYS_close, fd);
}

/* A durable step on a watched path: counted, and the process killed when it is the chosen one. */
static void step(const char *call, const char *path)
{
    long n = atomic_fetch_add(&steps, 1) + 1;
    record(n, call, path);
    const char *at = env("PRJTRAY_FAULT_KILL_AT");
    if (at && atol(at) == n) syscall(SYS_kill, getpid(), SIGKILL);
}

/* True (errno set) when `call` on a watched path must fail now. */
static int failing(const char *call, const char *path)
{
    const char *error = env("PRJTRAY_FAULT_ERRNO");
    const char *calls = env("PRJTRAY_FAULT_CALLS");
    const char *flag = env("PRJTRAY_FAULT_WHILE");
    if (!error || !calls || !flag) return 0;
    size_t n = strlen(call);
    const char *hit = strstr(calls, call);
    if (!hit || (hit != calls && hit[-1] != ',') || (hit[n] && hit[n] != ',')) return 0;
    struct stat st;
    if (syscall(SYS_newfstatat, AT_FDCWD, flag, &st, 0) != 0) return 0;
    record(0, call, path);
    errno = atoi(error);
    return 1;
}

/* The next definition of `name` (libc's, or the ODBC driver manager's), looked up once. */
#define REAL(name)                                                                                           \
    ({                                                                                                       \
        static __typeof__(&name) real;                                                                       \
        if (!real) real = (__typeof__(&name))dlsym(RTLD_NEXT, #name);                                        \
        real;                                                                                                \
    })

/* A call on two paths: counted when either is watched and neither is left out (a socket
 * bound under a temporary name and renamed to its own). */
static int eitherWatched(const char *from, const char *to)
{
    const char *paths = env("PRJTRAY_FAULT_PATHS"), *skip = env("PRJTRAY_FAULT_SKIP");
    return (listed(paths, from) || listed(paths, to)) && !listed(skip, from) && !listed(skip, to);
}

static int onFd(int fd, char *path, size_t size) { return fdPath(fd, path, size) && watched(path); }

ssize_t write(int fd, const void *bytes, size_t size)
{
    char path[4096];
    if (onFd(fd, path, sizeof path)) {
        if (failing("write", path)) return -1;
        step("write", path);
    }
    return REAL(write)(fd, bytes, size);
}

int fsync(int fd)
{
    char path[4096];
    if (onFd(fd, path, sizeof path)) {
        if (failing("sync", path)) return -1;
        step("fsync", path);
    }
    return REAL(fsync)(fd);
}

int fdatasync(int fd)
{
    char path[4096];
    if (onFd(fd, path, sizeof path)) {
        if (failing("sync", path)) return -1;
        step("fdatasync", path);
    }
    return REAL(fdatasync)(fd);
}

int ftruncate(int fd, off_t size)
{
    char path[4096];
    if (onFd(fd, path, sizeof path)) step("ftruncate", path);
    return REAL(ftruncate)(fd, size);
}

static int openChecked(const char *path, int flags)
{
    if (!watched(path) || !(flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR))) return 0;
    if (failing("open", path)) return 1;
    if (flags & (O_CREAT | O_TRUNC)) step("open", path);
    return 0;
}

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    if (openChecked(path, flags)) return -1;
    return REAL(open)(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    if (openChecked(path, flags)) return -1;
    return REAL(open64)(path, flags, mode);
}

int mkostemp(char *pathTemplate, int flags)
{
    if (watched(pathTemplate)) {
        if (failing("open", pathTemplate)) return -1;
        step("mkostemp", pathTemplate);
    }
    return REAL(mkostemp)(pathTemplate, flags);
}

int rename(const char *from, const char *to)
{
    if (eitherWatched(from, to)) {
        if (failing("rename", to)) return -1;
        step("rename", to);
    }
    return REAL(rename)(from, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    if (eitherWatched(from, to)) {
        if (failing("rename", to)) return -1;
        step("renameat2", to);
    }
    return REAL(renameat2)(fromDir, from, toDir, to, flags);
}

int link(const char *from, const char *to)
{
    if (eitherWatched(from, to)) step("link", to);
    return REAL(link)(from, to);
}

int unlink(const char *path)
{
    if (watched(path)) step("unlink", path);
    return REAL(unlink)(path);
}

/* The legacy commit: a kill before it leaves the note uncommitted, one after it leaves a
 * committed note whose sale is not yet marked. */
SQLRETURN SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completion)
{
    const int commit = completion == SQL_COMMIT && env("PRJTRAY_FAULT_PATHS");
    if (commit) step("commit", "MIRSOL");
    SQLRETURN rc = REAL(SQLEndTran)(handleType, handle, completion);
    if (commit) step("committed", "MIRSOL");
    return rc;
}

SQLRETURN SQLExecute(SQLHSTMT statement)
{
    if (env("PRJTRAY_FAULT_STATEMENTS")) step("execute", "MIRSOL");
    return REAL(SQLExecute)(statement);
}
