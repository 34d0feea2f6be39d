#pragma once
// The never-twice record of the sales export: prjTray.export in the program folder.
//
// Before a note's header is written, the sale is appended to the record and the append is
// synced (fdatasync): the only synced write per sale. The note is written in one legacy
// transaction, so after a crash it is either all there or not at all: an open entry whose
// note is found in VENDDEVO by its control number is complete and its sale only needs its
// exported mark; one whose note is not found is exported again. When the sale's mark is seen,
// the entry is settled by another append, not synced: an entry whose settling a crash lost is
// resolved again, and the sale's mark, read first, settles it.
//
// Format, one entry a line:  "prjTray-export 2" / "P <id> <controle> <nota>" / "D <id>"
// (a line break in <nota> is written %0A or %0D, a % as %25).
// The record of earlier versions ("prjTray-export 1", rewritten whole at every change) is
// still read: its "P" is a note that may be partly written (removed by its control number and
// exported again), its "M <id>" a complete note whose mark was not seen.
// The file is cut back to its first line when no entry is open and it has grown; while
// entries stay open for long, it is rewritten with the open ones only (synced, renamed).

#include <QByteArray>
#include <QMap>
#include <QString>

namespace prjtray {

class ExportJournal {
public:
    enum class Note {
        Begun,    // the transaction may or may not have been committed: look for it
        Partial,  // written by an earlier version statement by statement: remove and redo
        Complete, // committed: only the sale's mark is missing
    };
    struct Entry {
        int idVenda = 0;
        int controle = 0;
        QString nota;
        Note note = Note::Begun;
        bool operator==(const Entry &) const = default;
    };

    explicit ExportJournal(QString path)
        : m_path(std::move(path))
    {
    }

    // Reads the record; a missing file is an empty record. Throws FileError when the file
    // exists but cannot be read or understood: the export must not run then.
    void load();
    bool loaded() const { return m_loaded; }

    // The sales whose note was begun and whose mark has not been seen, by sale id.
    const QMap<int, Entry> &open() const { return m_open; }

    // Appended and synced; throws FileError when it cannot be written.
    void begin(const Entry &sale);
    // Appended without a sync; throws FileError when it cannot be written.
    void settle(int idVenda);
    // Known in memory only: the record still says Begun, which resolves to the same.
    void noteCommitted(int idVenda);

    QString path() const { return m_path; }

    // The record's text: false when it is not one (an unknown first line, or an unreadable line
    // that a crash cannot have left: one before a beginning). Lines passed over as torn by a
    // crash are counted in `skipped`.
    static bool parse(const QByteArray &bytes, QMap<int, Entry> &open, int *skipped = nullptr);

    // Past this size, the record is cut back or rewritten.
    static constexpr qint64 compactBytes = 64 * 1024;

private:
    void append(const QByteArray &bytes, bool sync, bool cutBack);
    void rewrite();

    QString m_path;
    bool m_loaded = false;
    qint64 m_size = 0;
    QMap<int, Entry> m_open;
};

} // namespace prjtray
