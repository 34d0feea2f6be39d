#pragma once
// File operations with the guarantees that a resident program needs on Linux.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <sys/types.h>

struct stat;

namespace prjtray {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Replace { Never, Always };

// Writes `bytes` to `path` through a temporary file in the same folder, created with
// `permissions` (octal, e.g. 0600) and synced (a file system that cannot sync a file at all,
// EINVAL, is no failure), then renamed into place: a crash leaves the old file or the new one,
// never half of it, and a symbolic link planted under the final name is replaced, not written
// through. (AtomicFile, for a file written piece by piece.)
// Replace::Never: when `path` exists, nothing is written and false is returned.
// Throws FileError (with the path and the system's reason) when the write fails.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, int permissions, Replace replace);

// A temporary name of this program's kind in the folder of the native path `path`, short
// whatever the length of the final name (a name of 250 bytes plus a suffix would pass the
// file system's limit): the template for FileSystem::createTemporary.
QByteArray temporaryBeside(const QByteArray &path);

// Syncs the folder of the native path `file`: a rename reaches the disk only with its folder.
// False (errno set) when the disk failed the sync; a folder that cannot be opened or synced at
// all (no right to read it, a file system without folder syncs) was as durable as it gets
// before, and is now.
bool syncFolderOf(const QByteArray &file);

// Syncs an open file's bytes to the disk: false (errno set) when they did not reach it. EINVAL
// (a file system that cannot sync a file at all) is no failure.
bool syncFile(int fd);

// Unfinished: the file system failed on the way (full, an I/O error, or a copy to another file
// system that could not be finished): the source is untouched and no part of it is at the
// target; a later try may succeed. Failed is a refusal (folder missing, no right, a name
// the folder does not take) that trying again will not mend.
enum class MoveResult { Moved, TargetExists, Failed, Unfinished };

// What a move took, for a check that it was the file meant: the name is looked up by the
// move, not before it, so another file put under it meanwhile is what moves.
struct MovedFile {
    bool copied = false; // the target is a copy: another inode, the source's size and date
    // The file taken from the source's name: for a copy, the source as opened and read; for a
    // rename, the target's entry just after it. 0 and 0 when the move did not happen.
    quint64 device = 0;
    quint64 inode = 0;
};

// Moves a file to `target` without ever replacing an existing target: renameat2 with
// RENAME_NOREPLACE, then link + unlink where the file system lacks it, then a checked
// rename. Only a real refusal (target taken, folder missing, no right) is a failure; errno
// then says why. A target on another file system gets a synced copy, put in place under
// the same rule, and the source is removed; a failure leaves the source and no partial copy.
// The copy keeps the source's date where the target's file system allows it. A source that
// cannot be removed once the file is in place undoes the move: never Moved with both names.
// A copy across file systems removes the source only while its name still leads to the file
// copied: a file written under that name during the copy stays, for its own import.
MoveResult moveNoReplace(const QString &source, const QString &target, MovedFile *moved = nullptr);

// This program's temporary names: ".prjtray-" and six letters or digits (no path).
bool isTemporaryName(const QString &name);

// Removes this program's own temporary files from `folder`: regular files of this process's
// user with a temporary name, which a write or a move cut off by a crash leaves behind.
// Returns the paths removed. With `olderThan` invalid, every one (at start, under the
// one-instance guard, no write of this program is under way); else only those whose inode
// last changed before it (the start of the pass in progress: a write of ours, a copy that
// set its file's date back included, changes it on the way). A folder reached through a link
// that linkRefusal refuses is left alone.
QStringList removeLeftoverTemporaries(const QString &folder, const QDateTime &olderThan = {});

// Why a symbolic link at `path` must not be followed: it belongs to neither root nor this
// process's user (anyone who can write the folder could plant it). Empty otherwise, a path
// that is no link included.
QString linkRefusal(const QString &path);

// Why a regular file with more than one name must not be imported. With the system's hard-link
// protection on (`protectedLinks`), a user cannot link a file that is not theirs, so one of ours
// or root's was linked by us or by root: only another user's file is refused. Without it, anyone
// who can write the import folder could link any file there (prjTray.ini, say): every such file
// is refused. Empty otherwise.
QString hardLinkRefusal(const struct stat &st, bool protectedLinks);

// Whether fs.protected_hardlinks is 1, read once; a value that cannot be read counts as off.
bool hardLinksProtected();

// Why `path` cannot take new files: empty when it is a folder (reached through a link only
// as linkRefusal allows) that this process, by its effective user, can write into.
QString folderProblem(const QString &path);

// write(2) and read(2) with an interrupting signal retried. writeAll writes every byte, or
// returns false with errno (ENOSPC for a write that wrote nothing); readSome returns what one
// read gives: 0 at the end, -1 with errno on failure.
bool writeAll(int fd, const QByteArray &bytes);
ssize_t readSome(int fd, char *buffer, size_t size);

// The operations on one file named by a path that was read from disk (a listing), through
// the name's own bytes (see nativePath). errno says why when they fail.
// Opens for reading: no link followed, no wait on a FIFO or device; -1 on failure.
int openToRead(const QString &path);
// The entry itself (a link is not followed); false when there is none.
bool statEntry(const QString &path, struct stat &st);
// The file a name leads to, through links; false when there is none.
bool statFile(const QString &path, struct stat &st);
// When the file was last written; invalid when it cannot be read.
QDateTime modificationTime(const QString &path);
bool removeFile(const QString &path);
bool entryExists(const QString &path);

// The system's text for errno, in the process's locale.
QString systemError(int error);

// File names are bytes on Linux. A name that is not valid UTF-8 keeps every byte: each byte
// of an invalid sequence becomes the lone code unit U+DC80..U+DCFF, and nativePath turns it
// back into the byte, so such a file can be listed, read, moved and deleted like any other.
//   pathFromNative("caf\xC3\xA9")  => "café"      pathFromNative("caf\xE9") => "caf" U+DCE9
//   nativePath(pathFromNative(bytes)) == bytes, for every byte string
QByteArray nativePath(const QString &path);
QString pathFromNative(const QByteArray &bytes);

} // namespace prjtray
