#pragma once
// A file written a piece at a time and put in place whole. The pieces go to a temporary file
// of this program's kind (isTemporaryName) in the folder of `path`, created with `permissions`
// at the first append, never before; commit() syncs it, renames it into place and syncs the
// folder. A crash leaves the old file or the new one, never half of it, and at most a
// temporary that removeLeftoverTemporaries takes away.
//
// Memory: pieces are gathered up to bufferBytes before a write; a piece as large as that is
// written as it is. A file of any size is written holding the piece in hand and the buffer.
//
// Every step goes through FileSystem::current(), so that a test can fail or cut it.
// Throws FileError (with `path` and the system's reason); the temporary is then removed and
// the object is as new. Destroyed or discarded before commit, the temporary is removed.

#include "FileOps.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace prjtray {

class AtomicFile {
public:
    static constexpr qsizetype bufferBytes = 64 * 1024;

    AtomicFile(const QString &path, int permissions);
    ~AtomicFile() { discard(); }
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    void append(QByteArrayView bytes);
    // Puts the file in place (created empty when nothing was appended). Replace::Always: a
    // file or a symbolic link under the name is replaced, a link not written through.
    // Replace::Never: when the name is taken, nothing is written and false is returned.
    bool commit(Replace replace);
    // The temporary removed; nothing of it in place.
    void discard();

    bool started() const { return m_fd >= 0; }
    // What the object holds in memory: the write buffer's allocation.
    qsizetype bytesHeld() const { return m_buffer.capacity(); }

private:
    void create();
    void flush();
    bool writeOut(QByteArrayView bytes);
    [[noreturn]] void fail(int error);

    QString m_path;
    int m_permissions;
    int m_fd = -1;
    QByteArray m_temp; // its name, once created
    QByteArray m_buffer;
};

} // namespace prjtray
