#pragma once
// The sales export: every paid, not cancelled, not yet exported sale of the point-of-sale
// database becomes a note of the legacy database (header in VENDDEVO, payment lines in
// DADOSVENDA, items in VENDITEM) under a control number drawn from acadmest "CTR"; then the
// follow-up marks it exported and sweeps the cancelled receipts.
//
// Beyond the statements as they always were:
//   - a sale is never written twice: see ExportJournal;
//   - a sale whose header keeps failing is tried again after 1, 2, 4 ... minutes, up to every
//     ten minutes, instead of every second (each real attempt still draws its number and
//     files its report); the other sales are not held back;
//   - while the configured database is not `banco` the export and the sweep do not run (the
//     selection would read one schema and the marks go to another, so every pass would write
//     the same sales again): said once, then logged every ten minutes;
//   - an outage of the legacy source (see LegacyOutage) draws no number and puts no sale on
//     the back-off; a note that it interrupted is removed by its control number once the
//     source answers, and the sale exported again in full. A source that answers but cannot
//     be written (read-only, or an account that may only read) is an outage too: it is
//     looked for before any number is drawn, and a note it refuses whole gives its number
//     back;
//   - a missing "CTR" row or an MST_PROX that is not an integer is reported and ends the
//     export for the pass, instead of reusing an old number;
//   - an export that stops at every pass (the configured database, a record that cannot be
//     read or written, the counter) says so for as long as it lasts (stoppedSince): each of
//     these is reported once, or once a pass, and the monitor's health would otherwise read
//     "ok" while every sale waits.

#include "ExportFollowUp.h"
#include "ExportJournal.h"
#include "LegacyOutage.h"
#include "SaleNote.h"
#include "SalesData.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QSqlRecord>
#include <functional>

namespace prjtray {
class DataModule;

class NoteScope;
class DbError;
} // namespace prjtray

namespace prjtray {
class StepUi;

class SalesExport {
public:
    // `report` is AdicionaErro of the remote log.
    SalesExport(DataModule &dataModule, StepUi &ui, std::function<void(const QString &)> report,
                std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc);

    // One run of the export; the third step of every pass.
    void ProcessarVendas();
    // The stock reset; the fourth step of every pass.
    void AtualizaEstoque() { m_followUp.AtualizaEstoque(); }

    ExportFollowUp &followUp() { return m_followUp; }
    // Good news for the readers of the reports (legacyBackReport): its own channel, so that
    // it is not taken for an error; without one it goes with the reports.
    void setNews(std::function<void(const QString &)> news) { m_news = std::move(news); }

    // After a run: sales selected but not exported (-1 when the selection did not run).
    int waitingSales() const { return m_waiting; }
    // Sales failing: from the first failure of their header or of their note's recovery, until
    // they are exported.
    int salesFailing() const { return int(m_backoff.size()); }
    // Since when the legacy source has not answered; invalid while it answers.
    QDateTime legacyDownSince() const { return m_outage.since(); }
    // Since the run that found the export stopped, until the run where that no longer holds;
    // invalid while it runs. The reason names the configured database, the export record or
    // the counter's report. A legacy outage is not one: it has legacyDownSince.
    QDateTime stoppedSince() const { return m_stoppedSince; }
    QString stoppedReason() const;

private:
    void run();
    bool databaseIsBanco();
    bool journalReady();
    // Sales of open record entries whose mark is seen, or can be written now, are settled.
    void settleMarked();
    bool notesToResolve() const;
    // With the source answering: a note found is complete (its sale is marked); one not found,
    // or one that an earlier version left partly written (removed by its control number),
    // is settled and its sale exported again.
    void resolveNotes();
    void resolveNote(const ExportJournal::Entry &entry);
    void recoveryFailed(const ExportJournal::Entry &entry, const DbError &e);
    bool confirmMark(int idVenda);
    QList<int> pendingSales(const QList<int> &ids) const;
    bool sourceAnswers();
    void sourceServed();
    void sourceFailed(const DbError &e);
    void exportSale(int idVenda);
    bool drawControlNumber(int &controle);
    // False when a refused payment undid the whole note.
    bool writePayments(int controle, const QString &saleCode, const QList<Payment> &payments, NoteScope &note,
                       const QString &nota);
    // The payments and items of a note whose header is written, and its commit; false when the
    // source undid the note (the sale then waits for a later pass).
    bool writeNoteLines(int idVenda, int controle, const QString &saleCode, const NoteHeader &header,
                        const QList<Payment> &payments, const QList<QSqlRecord> &rows, const QDate &noteDate,
                        NoteScope &note);
    void noteUndone(int idVenda, int controle, const QString &nota, NoteScope &note);
    // A note the source refused whole: its record entry goes, and its number back to the
    // counter when nobody drew after it.
    void numberUnused(int idVenda, int controle, NoteScope &note);
    bool dueForAttempt(int idVenda) const;
    void headerFailed(int idVenda);

    DataModule &m_dataModule;
    StepUi &m_ui;
    std::function<void(const QString &)> m_report;
    std::function<void(const QString &)> m_news;
    std::function<QDateTime()> m_clock;
    SalesData m_sales;
    ExportFollowUp m_followUp;
    ExportJournal m_journal;
    LegacyOutage m_outage;
    QString m_databaseProblem; // empty: the configured database is `banco`
    QString m_journalProblem;  // empty: the record was read, and written when it had to be
    QString m_counterProblem;  // the last report of a counter that failed; empty once it serves
    QDateTime m_stoppedSince;
    int m_journalWait = 0; // seconds, doubling while the record cannot be written
    QDateTime m_journalRetryAt;
    QDateTime m_guardLoggedAt;
    bool m_stopped = false;       // a counter failure ended this pass's export
    bool m_sourceWritten = false; // this run wrote to the legacy source
    bool m_atomic = true;         // the source's driver has transactions: a note is one
    int m_waiting = -1;

    struct Backoff {
        int failures = 0;
        bool recovering = false; // its interrupted note could not be resolved: failing at once
        QDateTime nextAttempt;
    };
    QHash<int, Backoff> m_backoff;
    QSet<int> m_recoveryReported;  // sales whose failed recovery was reported
    QSet<int> m_interruptedLogged; // notes said to be interrupted in this outage
};

// The report that ends an outage of the legacy source: news, not an error.
inline const QString legacyBackReport = QStringLiteral("MIRSOL disponível novamente");

} // namespace prjtray
