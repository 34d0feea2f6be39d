#pragma once
// The never-twice record of the sales export: prjTray.export beside the executable.
//
// It holds the sale whose note is being written (its id, control number and note number),
// written and synced before the note header is inserted, and the sales whose note is
// complete but whose exported mark has not been seen in banco.vendas. A note that was started
// but never reached its follow-up (the program died, a failure escaped) is removed by its
// control number at the next pass and the sale exported again in full; a sale whose mark is
// unconfirmed is never exported again, and each pass retries its mark.
//
// Format, one entry a line:  "prjTray-export 1" / "P <id> <controle> <nota>" / "M <id>".
// Every change is one small file written beside the old one, synced, then renamed into place.

#include <QSet>
#include <QString>
#include <optional>

namespace prjtray {

class ExportJournal {
public:
    struct InProgress {
        int idVenda = 0;
        int controle = 0;
        QString nota;
    };

    explicit ExportJournal(QString path)
        : m_path(std::move(path))
    {
    }

    // Reads the record; a missing file is an empty record. Throws FileError when the file
    // exists but cannot be read or understood: the export must not run then.
    void load();
    bool loaded() const { return m_loaded; }

    const std::optional<InProgress> &inProgress() const { return m_inProgress; }
    const QSet<int> &unconfirmed() const { return m_unconfirmed; }

    // Each of these writes the record; throws FileError when it cannot be written.
    void begin(const InProgress &sale);
    void clearInProgress();
    void addUnconfirmed(int idVenda); // also ends the sale in progress
    void removeUnconfirmed(int idVenda);

    QString path() const { return m_path; }

    // The record's text: false when it is not one (an unknown first line, a number that is not).
    static bool parse(const QByteArray &bytes, std::optional<InProgress> &inProgress, QSet<int> &unconfirmed);

private:
    void save();

    QString m_path;
    bool m_loaded = false;
    std::optional<InProgress> m_inProgress;
    QSet<int> m_unconfirmed;
};

} // namespace prjtray
