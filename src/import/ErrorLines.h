#pragma once
// The error lines of the import file in progress (the run's ListaErros), in the order they
// arose. They are not kept in memory: each goes, as the error file stores it (Windows-1252,
// the import line's own bytes, CR LF), to a temporary file beside the error file, made at the
// first line (AtomicFile); place() puts it in place whole. So a file with any number of error
// lines, cut lines of 1 MiB included, is handled in the memory of one line and a write
// buffer, and a file without error lines creates nothing.
//
// Traps: add() writes to the disk and may throw FileError (a full disk, erros gone): the file's
// import must then stop, its error lines being incomplete. Before the temporary is made, the
// folder check given to the constructor is asked; a refusal is thrown as a FileError too.

#include "AtomicFile.h"

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <memory>

namespace prjtray {

class ErrorLines {
public:
    // `folderProblem`: why erros/ must not take the temporary now; empty when it may.
    explicit ErrorLines(std::function<QString()> folderProblem)
        : m_folderProblem(std::move(folderProblem))
    {
    }

    // The error file of the import file in progress; what an earlier file left is discarded.
    void beginFile(const QString &errorFile);
    // prefix + the line as read + " Erro: -->" + message.
    void add(const QString &prefix, QByteArrayView line, const QString &message);
    // Writes the error file, replacing an older one of its name; nothing when there is no line.
    void place();
    // Every line discarded, nothing placed.
    void clear();

    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // The most held in memory for the lines of the file in progress, in bytes.
    qsizetype peakBytesHeld() const { return m_peakBytesHeld; }

private:
    std::function<QString()> m_folderProblem;
    std::unique_ptr<AtomicFile> m_file;
    qsizetype m_count = 0;
    qsizetype m_peakBytesHeld = 0;
};

} // namespace prjtray
