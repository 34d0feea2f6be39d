#pragma once
// One import run over a folder of import files: the frame shared by the product and the
// client import. Each run lists the folder, takes the files that are ready, connects, hands
// every line's fields to the line handler, writes the file's error lines to erros/<name> and
// moves the file into processado/ (deleting it when the move is refused). What was moved, or
// is about to be deleted, is checked to be the file imported: another file that took its name
// meanwhile goes back to the import folder, and is not deleted.
//
// A file is ready when it is a regular file (links and other entries are logged once and left
// alone; so is a file with a second name, unless it is root's or the monitor's user's and the
// system's hard-link protection is on: see hardLinkRefusal) whose
// size, modification time and inode are the same as at the previous pass's listing: a file
// still being written is never imported in part. A name of this program's temporaries
// (isTemporaryName) is never an import file: it is a leftover of ours, removed at start.
// A file is read as a stream of lines, in a bounded
// amount of memory whatever its size: a line longer than 1 MiB is not applied, and goes to the
// error file cut at 1 MiB (the rest of it is never held); error lines go to the disk as they
// arise, however many there are (ErrorLines). A file that changed while it was
// read stays where it is and is imported again once it is still (a line applies by its key,
// so applying it again changes nothing). A file that cannot be read, or whose
// error file cannot be written, stays where it is, is logged, and is tried again when it
// changes or ten minutes later; the run goes on with the next file. A database failure that
// means the connection is gone ends the run: the file in progress stays for the next pass.
// Lines are committed in batches (LineBatch, with the data module), each line keeping its own
// result.
// So does a table that lacks a declared field, before any line is applied.

#include "ErrorLines.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

struct stat;

namespace prjtray {
class DataModule;
struct MovedFile;
class DbError;
class StepUi;

// What a line handler works with while one file is in progress.
class ImportContext {
public:
    ImportContext(StepUi &ui, ErrorLines &ListaErros)
        : m_ui(ui)
        , m_listaErros(ListaErros)
    {
    }

    StepUi &ui() { return m_ui; }
    // prefix + the line as read + " Erro: -->" + the database's message. Throws FileError when
    // the error line cannot be kept (see ErrorLines).
    void addError(const QString &prefix, const QByteArray &line, const QString &message);
    // Runs one write of a line. A database failure is thrown on when it means the connection
    // is gone; any other becomes the line's error line (addError with `prefix`), followed by
    // the message `box` once per file when one is given.
    void attempt(const QString &prefix, const QByteArray &line, const std::function<void()> &write,
                 const QString &box = {});
    // A line left alone on purpose: logged with its key and the reason (not the whole line: a
    // client's line carries personal data), and not counted as applied.
    void skip(const QString &key, const QString &why);
    qsizetype skippedLines() const { return m_skipped; }
    // A modal message shown at most once per file; repeats go to the log only.
    void messageOncePerFile(const QString &text);
    void beginFile(QDate today)
    {
        m_shownInFile.clear();
        m_skipped = 0;
        m_today = today;
    }
    // The local date when the file's import began, from the run's clock.
    QDate today() const { return m_today; }
    void setBeforeMessage(std::function<void()> hook) { m_beforeMessage = std::move(hook); }

private:
    std::function<void()> m_beforeMessage;
    StepUi &m_ui;
    ErrorLines &m_listaErros;
    QSet<QString> m_shownInFile;
    qsizetype m_skipped = 0;
    QDate m_today;
};

class LineHandler {
public:
    virtual ~LineHandler() = default;
    // Applies one line. Failures of a write or delete become error lines in `context`; a
    // failure that means the connection is gone, or of a look-up, is thrown.
    virtual void handle(const QList<QByteArrayView> &fields, const QByteArray &line,
                        ImportContext &context) = 0;
    // Throws DbError when the table lacks a declared field: the run ends before any line.
    virtual void checkTable() = 0;
};

struct ImportSettings {
    QString kind;                 // the folder: "produtos" or "clientes"
    int fieldCount;               // fields read per line
    bool reportConnectionFailure; // "Não Conectou " + message, once per pass
    QString linePrefix;           // the error line of a line that is not applied at all
};

class ImportRun {
public:
    // `clock`: when files that failed may be tried again.
    ImportRun(DataModule &dataModule, StepUi &ui, ImportSettings settings, LineHandler &handler,
              std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc);

    void run();

    static constexpr int retryMinutes = 10;

    // After a run: the files still waiting in the folder, and those that keep failing (left
    // in place after a read or write failure, waiting to be tried again).
    int waitingFiles() const { return m_waiting; }
    int failingFiles() const { return int(m_deferred.size()) + (m_folderProblem.isEmpty() ? 0 : m_waiting); }

    // The work list of the run (the files listed) and the error lines of the file in progress;
    // empty between files.
    const QStringList &ListaArquivos() const { return m_listaArquivos; }
    const ErrorLines &ListaErros() const { return m_listaErros; }

    // A line's cap, smaller for a test; the error line of a cut line still names 1 MiB.
    void setMaxLineBytes(qsizetype bytes) { m_maxLineBytes = bytes; }
    // The system's hard-link protection as read at start (hardLinksProtected), for a test.
    void setHardLinksProtected(bool on) { m_hardLinksProtected = on; }

private:
    struct Stamp {
        qint64 size = -1;
        qint64 modified = -1; // nanoseconds
        quint64 device = 0;
        quint64 inode = 0; // another file put in its place is another file, whatever its size
        bool operator==(const Stamp &) const = default;
    };
    struct Deferred {
        Stamp stamp;
        QDateTime retryAfter;
    };

    QStringList readyFiles();
    void importFile(const QString &path, const Stamp &listed);
    void defer(const QString &path, const Stamp &stamp, const QString &why, int seconds = retryMinutes * 60);
    // A failure that mending the disk ends (full, or gone for a moment): after 5 s, doubling
    // up to a minute.
    void deferSoon(const QString &path, const Stamp &stamp, const QString &why);
    bool resultFoldersUsable();
    void changedMeanwhile(const QString &path);
    static Stamp stampOf(const QString &path, bool *regular = nullptr);
    static Stamp stampOf(const struct stat &st);
    // Opens the file as listed: no link followed, no wait on a FIFO or device swapped in since
    // the listing, and the open file checked against the listing. -1 when it is not the file
    // listed (said in the log) or cannot be opened (the file is deferred).
    int openAsListed(const QString &path, const Stamp &listed);
    // The file at `path` is still the inode listed.
    static bool sameEntry(const QString &path, const Stamp &listed);
    // After the move: the file that the move took (renamed or copied) is the inode imported.
    static bool archivedAsListed(const MovedFile &moved, const Stamp &listed);
    // Another file took the imported one's name between the last look and the move: it goes
    // back to the import folder. Returns what became of it, for the log.
    static QString putBack(const QString &archived, const QString &path);

    DataModule &m_dataModule;
    StepUi &m_ui;
    QStringList m_listaArquivos;
    ErrorLines m_listaErros;
    ImportSettings m_settings;
    LineHandler &m_handler;
    std::function<QDateTime()> m_clock;
    ImportContext m_context;
    QHash<QString, Stamp> m_previousListing;
    QHash<QString, Stamp> m_listing;
    QHash<QString, Deferred> m_deferred;
    QSet<QString> m_loggedIrregular;
    QSet<QString> m_loggedForeignLinks; // another user's files with a second name, still there
    QHash<QString, int> m_soonWaits;    // seconds, doubling while a result file cannot be written
    QString m_folderProblem;
    int m_waiting = 0;
    qsizetype m_maxLineBytes;
    bool m_hardLinksProtected;
};

} // namespace prjtray
