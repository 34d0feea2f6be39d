#include "SalesExport.h"

#include "DataModule.h"
#include "DbError.h"
#include "FileOps.h"
#include "Log.h"
#include "Regional.h"
#include "StepUi.h"

#include <QScopeGuard>
#include <climits>

namespace prjtray {

// A note's transaction on the legacy source, and the reports made while it is open: those go
// out once it has ended, so that a slow remote log never holds the legacy file's write lock. A
// note left any other way than by its commit is rolled back before its connection is closed.
class NoteScope {
public:
    NoteScope(SalesData &sales, bool atomic, const std::function<void(const QString &)> &report)
        : m_sales(sales)
        , m_atomic(atomic)
        , m_report(report)
    {
    }
    ~NoteScope()
    {
        rollback();
        flush();
    }
    // The reports go out as soon as the note's transaction has ended, before the follow-up.
    void flush()
    {
        const QStringList reports = std::exchange(m_reports, {});
        for (const QString &text : reports) {
            try {
                m_report(text);
            } catch (const std::exception &e) {
                Log::write(
                    QStringLiteral("Relato não enviado: %1: %2").arg(text, QString::fromUtf8(e.what())));
            }
        }
    }
    NoteScope(const NoteScope &) = delete;
    NoteScope &operator=(const NoteScope &) = delete;

    void begin()
    {
        if (!m_atomic) return;
        m_sales.beginNote();
        m_open = true;
    }
    void commit()
    {
        if (m_open) {
            m_open = false;
            m_sales.commitNote(); // rolls back itself when it fails
        }
        flush();
    }
    void rollback()
    {
        if (m_open) {
            m_open = false;
            m_sales.rollbackNote();
        }
        flush();
    }
    void report(const QString &text) { m_reports << text; }
    // After a refused statement: some failures (SQLite's full disk, out of memory, a trigger's
    // RAISE(ROLLBACK)) undo the whole transaction, not the statement; the note is then gone.
    bool stillWhole(int controle, const QString &nota)
    {
        return !m_open || m_sales.noteExists(controle, nota);
    }

private:
    SalesData &m_sales;
    bool m_atomic;
    const std::function<void(const QString &)> &m_report;
    bool m_open = false;
    QStringList m_reports;
};

SalesExport::SalesExport(DataModule &dataModule, StepUi &ui, std::function<void(const QString &)> report,
                         std::function<QDateTime()> clock)
    : m_dataModule(dataModule)
    , m_ui(ui)
    , m_report(std::move(report))
    , m_clock(std::move(clock))
    , m_sales(dataModule)
    , m_followUp(dataModule, m_sales, ui)
    , m_journal(dataModule.programFolder() + QStringLiteral("prjTray.export"))
    , m_outage(m_clock)
{
}

bool SalesExport::databaseIsBanco()
{
    const QString database = m_dataModule.settings().database;
    if (database.compare(QStringLiteral("banco"), Qt::CaseInsensitive) == 0) {
        m_databaseProblem.clear();
        m_guardLoggedAt = {}; // said again should it come back
        return true;
    }
    m_databaseProblem = QStringLiteral("DataBase=%1 em prjTray.ini não é \"banco\"").arg(database);
    const QString message =
        QStringLiteral("Exportação de vendas desligada: o banco configurado em prjTray.ini "
                       "(DataBase=%1) não é \"banco\", onde as vendas são marcadas como "
                       "exportadas. Corrija DataBase e reinicie o monitor.")
            .arg(database);
    const QDateTime now = m_clock();
    if (!m_guardLoggedAt.isValid()) {
        m_guardLoggedAt = now;
        m_ui.showMessage(message); // the steps' interface logs it too
    } else if (m_guardLoggedAt.secsTo(now) >= 600) {
        m_guardLoggedAt = now;
        Log::write(message);
    }
    return false;
}

bool SalesExport::journalReady()
{
    // After the record could not be written (a full disk, most likely) every try draws a
    // control number before it fails: tries are spaced out, 5 s and doubling up to a minute.
    if (m_journal.loaded()) return !m_journalRetryAt.isValid() || m_clock() >= m_journalRetryAt;
    try {
        m_journal.load();
        m_journalProblem.clear();
        return true;
    } catch (const FileError &e) {
        // Tried at every pass: said when it starts or changes.
        const QString reason = messageOf(e);
        if (reason != m_journalProblem) {
            m_journalProblem = reason;
            m_ui.showMessage(QStringLiteral("Exportação de vendas parada: ") + reason);
        }
        return false;
    }
}

bool SalesExport::confirmMark(int idVenda)
{
    try {
        if (m_sales.markExported(idVenda)) return true;
    } catch (const DbError &e) {
        Log::write(QStringLiteral("Marca de exportada da venda %1 ainda não gravada: %2")
                       .arg(idVenda)
                       .arg(messageOf(e)));
    }
    return m_sales.isMarkedExported(idVenda);
}

void SalesExport::settleMarked()
{
    for (const ExportJournal::Entry &entry : m_journal.open().values()) {
        const bool complete = entry.note == ExportJournal::Note::Complete;
        if (complete ? confirmMark(entry.idVenda) : m_sales.isMarkedExported(entry.idVenda)) {
            m_journal.settle(entry.idVenda);
            if (complete)
                Log::write(QStringLiteral("Marca de exportada da venda %1 confirmada").arg(entry.idVenda));
        }
    }
}

bool SalesExport::notesToResolve() const
{
    const auto &open = m_journal.open();
    return std::any_of(open.cbegin(), open.cend(),
                       [](const ExportJournal::Entry &e) { return e.note != ExportJournal::Note::Complete; });
}

void SalesExport::resolveNotes()
{
    for (const ExportJournal::Entry &entry : m_journal.open().values()) {
        if (entry.note == ExportJournal::Note::Complete || !dueForAttempt(entry.idVenda)) continue;
        try {
            resolveNote(entry);
        } catch (const DbError &e) {
            if (e.sourceOutage()) throw;
            recoveryFailed(entry, e);
        }
    }
}

void SalesExport::resolveNote(const ExportJournal::Entry &entry)
{
    const QString which =
        QStringLiteral("Nota %1 (controle %2) da venda %3")
            .arg(entry.nota, QString::number(entry.controle), QString::number(entry.idVenda));
    if (entry.note == ExportJournal::Note::Begun && m_atomic &&
        m_sales.noteExists(entry.controle, entry.nota)) {
        m_journal.noteCommitted(entry.idVenda);
        const bool marked = confirmMark(entry.idVenda);
        if (marked) m_journal.settle(entry.idVenda);
        m_backoff.remove(entry.idVenda);
        m_recoveryReported.remove(entry.idVenda);
        Log::write(which + (marked
                                ? QStringLiteral(" completa no sistema antigo: venda marcada como exportada")
                                : QStringLiteral(" completa no sistema antigo: marca de exportada ainda não "
                                                 "gravada; não será exportada de novo")));
        return;
    }
    // Written statement by statement (tables without transactions, or an earlier version), or
    // not found: whatever was written goes, by its own control number, never by its note
    // number, which another note may share. Without transactions a header proves nothing:
    // the items after it may be missing.
    m_sales.deleteNoteByControle(entry.controle, m_atomic);
    m_sourceWritten = true;
    m_journal.settle(entry.idVenda);
    m_backoff.remove(entry.idVenda);
    m_recoveryReported.remove(entry.idVenda);
    Log::write(which + (entry.note == ExportJournal::Note::Begun
                            ? QStringLiteral(" não gravada: a venda será exportada de novo")
                            : QStringLiteral(" incompleta: removida; a venda será exportada de novo")));
}

void SalesExport::recoveryFailed(const ExportJournal::Entry &entry, const DbError &e)
{
    // This sale's failure, not the step's: it goes on the back-off and shows as failing; the
    // other sales go on, each under its own number. Reported once while it keeps failing.
    headerFailed(entry.idVenda);
    m_backoff[entry.idVenda].recovering = true;
    Log::write(
        QStringLiteral("Nota %1 (controle %2) da venda %3 não pôde ser conferida ou removida: %4; "
                       "tentada de novo mais tarde")
            .arg(entry.nota, QString::number(entry.controle), QString::number(entry.idVenda), messageOf(e)));
    if (m_recoveryReported.contains(entry.idVenda)) return;
    m_recoveryReported.insert(entry.idVenda);
    m_report(QStringLiteral("Erro ao Recuperar Nota -->") + entry.nota + u'-' + messageOf(e));
}

QList<int> SalesExport::pendingSales(const QList<int> &ids) const
{
    QList<int> pending;
    for (int id : ids)
        if (!m_journal.open().contains(id) && dueForAttempt(id)) pending.append(id);
    return pending;
}

bool SalesExport::sourceAnswers()
{
    if (!m_outage.due()) return false;
    try {
        m_sales.checkLegacyTables();
        m_atomic = m_sales.notesAreAtomic();
        // A source that can only be read answers every look and refuses the first write.
        m_sales.checkLegacyWrites(m_atomic);
        m_atomic = m_sales.notesAreAtomic();
    } catch (const DbError &e) {
        if (!e.sourceOutage()) throw;
        sourceFailed(e);
        return false;
    }
    return true;
}

void SalesExport::sourceServed()
{
    // Only a run that got through counts: a source that a backup holds answers the look at
    // its tables and still refuses every write.
    const QDateTime since = m_outage.since();
    const int attempts = m_outage.attempts();
    if (!m_outage.answered()) return;
    Log::write(QStringLiteral("MIRSOL disponível novamente (fora desde %1, %2 tentativa%3)")
                   .arg(Regional::current().longTime(since.toLocalTime().time()))
                   .arg(attempts)
                   .arg(attempts == 1 ? QString() : QStringLiteral("s")));
    (m_news ? m_news : m_report)(legacyBackReport);
}

void SalesExport::sourceFailed(const DbError &e)
{
    m_dataModule.closeLegacy(); // opened afresh at the next attempt
    m_dataModule.respellLegacy();
    const QString message = messageOf(e);
    if (m_outage.failed(message, e.afterAWait())) {
        if (e.writeRefused()) {
            Log::write(
                QStringLiteral("MIRSOL não aceita gravação: %1; as vendas aguardam. O usuário do monitor "
                               "precisa gravar o arquivo do sistema antigo e a pasta dele (dono ou modo; "
                               "no serviço, ReadWritePaths=), ou a conta do data source precisa de "
                               "INSERT e DELETE")
                    .arg(message));
            m_report(QStringLiteral("Erro ao Gravar MIRSOL -->") + message);
        } else {
            Log::write(QStringLiteral("MIRSOL indisponível: %1; as vendas aguardam").arg(message));
            m_report(QStringLiteral("Erro ao Conectar MIRSOL -->") + message);
        }
        m_interruptedLogged.clear();
    } else if (const int attempts = m_outage.attemptsToLog(); attempts > 0) {
        // Not a line a second for a night, but one a minute: the log keeps the day's history.
        Log::write(QStringLiteral("MIRSOL ainda indisponível desde %1 (%2 tentativas no último minuto): %3")
                       .arg(Regional::current().longTime(m_outage.since().toLocalTime().time()))
                       .arg(attempts)
                       .arg(message));
    }
    // Once per note and outage: a source that refuses at once is tried at every pass.
    for (const ExportJournal::Entry &sale : m_journal.open()) {
        if (sale.note == ExportJournal::Note::Complete || m_interruptedLogged.contains(sale.idVenda))
            continue;
        m_interruptedLogged.insert(sale.idVenda);
        Log::write(QStringLiteral("Nota %1 (controle %2) da venda %3 interrompida: será procurada e, se "
                                  "preciso, refeita quando MIRSOL responder")
                       .arg(sale.nota, QString::number(sale.controle), QString::number(sale.idVenda)));
    }
}

void SalesExport::ProcessarVendas()
{
    // However the run ends, a failure passed on to the cycle included.
    const auto stopKept = qScopeGuard([this] {
        if (stoppedReason().isEmpty())
            m_stoppedSince = {};
        else if (!m_stoppedSince.isValid())
            m_stoppedSince = m_clock();
    });
    run();
}

void SalesExport::run()
{
    m_followUp.passStarted();
    m_waiting = -1;
    if (!databaseIsBanco() || !journalReady()) return;
    try {
        m_dataModule.openConexao();
        settleMarked();
        QList<int> ids = m_sales.salesToExport();
        m_waiting = int(ids.size());
        // A counter that failed holds back no sale once none waits; while one does, it stays
        // failed until a number is drawn.
        if (ids.isEmpty()) m_counterProblem.clear();
        // A sale whose header failed and that is no longer to export (cancelled, or marked by
        // another hand) fails no more; one whose note is still to resolve does, until its record
        // entry is settled (marked exported meanwhile, by another hand).
        const auto &open = m_journal.open();
        m_backoff.removeIf([&ids, &open, this](QHash<int, Backoff>::iterator b) {
            const bool failsNoMore =
                (!b.value().recovering || !open.contains(b.key())) && !ids.contains(b.key());
            if (failsNoMore) m_recoveryReported.remove(b.key());
            return failsNoMore;
        });
        m_ui.processEvents();
        const bool unresolved = notesToResolve();
        if (pendingSales(ids).isEmpty() && !unresolved) {
            // Nothing to write: an outage still ends when the source answers again.
            if (m_outage.out() && sourceAnswers()) sourceServed();
            m_dataModule.closeLegacy();
            m_journalProblem.clear(); // no sale waits for the record
            return;
        }
        // Before any number is drawn: a source that does not answer must not use them up.
        // Opened afresh by every export run that has work: a legacy file that was replaced or
        // removed meanwhile is seen, instead of writing into the removed file.
        if (!sourceAnswers()) return;
        m_sourceWritten = false;
        if (unresolved) {
            resolveNotes();
            ids = m_sales.salesToExport(); // the sales of notes found are marked now
            m_waiting = int(ids.size());
        }
        m_stopped = false;
        for (int id : pendingSales(ids)) {
            exportSale(id);
            if (m_stopped) break;
        }
        m_dataModule.closeLegacy();
        m_journalWait = 0;
        m_journalRetryAt = {};
        m_journalProblem.clear();
        if (m_sourceWritten) sourceServed();
    } catch (const DbError &e) {
        if (e.sourceOutage()) {
            // The source went away in the middle of the run: the rest waits for it.
            sourceFailed(e);
            return;
        }
        m_dataModule.closeLegacy();
        if (e.connectionLost()) m_dataModule.closeConexao();
        throw;
    } catch (const FileError &e) {
        m_dataModule.closeLegacy();
        m_journalWait = m_journalWait == 0 ? 5 : std::min(m_journalWait * 2, 60);
        m_journalRetryAt = m_clock().addSecs(m_journalWait);
        const QString reason =
            QStringLiteral("o registro de exportação não pode ser gravado: %1").arg(messageOf(e));
        const QString message = QStringLiteral("Exportação de vendas parada: ") + reason;
        if (reason != m_journalProblem) {
            m_journalProblem = reason;
            m_ui.showMessage(message);
        } else {
            Log::write(message);
        }
    }
}

QString SalesExport::stoppedReason() const
{
    // In the order the run meets them: a wrong database stops it before the record is read,
    // and a record that cannot be read or written before a number is drawn.
    for (const QString *reason : {&m_databaseProblem, &m_journalProblem, &m_counterProblem})
        if (!reason->isEmpty()) return *reason;
    return {};
}

bool SalesExport::drawControlNumber(int &controle)
{
    const auto failed = [this](const QString &report) {
        m_counterProblem = report;
        m_report(report);
        return false;
    };
    std::optional<QVariant> counter;
    try {
        counter = m_sales.readCounter();
    } catch (const DbError &e) {
        return failed(QStringLiteral("Erro ao Consultar ACADMEST -->") + messageOf(e));
    }
    if (!counter) return failed(QStringLiteral("Erro ao Consultar ACADMEST -->registro CTR não encontrado"));
    bool ok = false;
    const qint64 last = counter->isNull() ? 0 : counter->toString().trimmed().toLongLong(&ok);
    if (!ok || last < 0 || last >= INT_MAX) {
        // A NULL read as 0 would hand out an old number again.
        return failed(QStringLiteral("Erro ao Consultar ACADMEST -->MST_PROX não é um número inteiro"));
    }
    controle = static_cast<int>(last + 1);
    m_ui.processEvents();
    try {
        m_sales.writeCounter(controle);
    } catch (const DbError &e) {
        return failed(QStringLiteral("Erro ao Atualizar ACADMEST -->") + messageOf(e));
    }
    m_counterProblem.clear();
    return true;
}

bool SalesExport::writePayments(int controle, const QString &saleCode, const QList<Payment> &payments,
                                NoteScope &note, const QString &nota)
{
    for (const Payment &payment : payments) {
        const QString value = payment.valor;
        const std::optional<double> amount = Regional::current().toNumber(value);
        const QString type = payment.tipo;
        if (!amount) {
            Log::write(QStringLiteral("Pagamento da venda %1 ignorado: valor \"%2\" não é um número")
                           .arg(saleCode, value));
            continue;
        }
        try {
            m_sales.insertPayment(controle, type, *amount);
        } catch (const DbError &e) {
            if (e.sourceOutage()) throw; // the note is interrupted, not short of a payment
            Log::write(QStringLiteral("Pagamento da venda %1 ignorado: %2").arg(saleCode, messageOf(e)));
            if (!note.stillWhole(controle, nota)) return false;
        }
    }
    return true;
}

void SalesExport::noteUndone(int idVenda, int controle, const QString &nota, NoteScope &note)
{
    note.rollback();
    m_journal.settle(idVenda);
    headerFailed(idVenda);
    Log::write(QStringLiteral("Nota %1 (controle %2) da venda %3 desfeita pelo sistema antigo depois de um "
                              "comando recusado: a venda será exportada de novo mais tarde")
                   .arg(nota, QString::number(controle), QString::number(idVenda)));
}

void SalesExport::exportSale(int idVenda)
{
    m_ui.processEvents();
    m_ui.showSaleTime(m_clock().toLocalTime().time());
    const QList<QSqlRecord> rows = m_dataModule.qrySelecionaItensVenda(idVenda);
    if (rows.isEmpty()) return; // stays waiting, and is looked at again in every pass

    int controle = 0;
    if (!drawControlNumber(controle)) {
        m_stopped = true;
        return;
    }
    m_ui.processEvents();
    const QSqlRecord &first = rows.first();
    const QString saleCode = rowText(first, "VENDAS_CODIGO_VENDA");
    const NoteHeader header = noteHeaderFrom(first, controle, m_clock().toLocalTime().date());
    const QDate noteDate = noteDateOf(header, m_clock().toLocalTime().date());
    const QList<Payment> payments = m_sales.payments(saleCode); // read before the note holds the file
    m_journal.begin({idVenda, controle, header.nroNota,
                     m_atomic ? ExportJournal::Note::Begun : ExportJournal::Note::Partial});
    m_ui.processEvents();

    NoteScope note(m_sales, m_atomic, m_report);
    bool headerWritten = false;
    try {
        note.begin();
        try {
            m_sales.insertHeader(header);
            headerWritten = true;
            if (!m_atomic) m_sourceWritten = true;
            m_ui.processEvents();
        } catch (const DbError &e) {
            // A source that went away (or held the pass past its wait) undoes the transaction;
            // the record stays, and the note is looked for by its number once the source
            // answers. Not a refused header: the outage is reported, not the sale, and it is
            // not backed off.
            if (e.sourceOutage()) throw;
            note.report(QStringLiteral("Erro ao Inserir VendDevo -->") + header.nroNota + u'-' +
                        messageOf(e));
            note.rollback();
            m_journal.settle(idVenda);
            headerFailed(idVenda);
            return;
        }
        if (!writeNoteLines(idVenda, controle, saleCode, header, payments, rows, noteDate, note)) return;
    } catch (const DbError &e) {
        // A source that stopped taking writes between its look and this note (its file made
        // read-only, the account's grant taken away) took nothing of it: the number goes back.
        if (e.writeRefused() && (m_atomic || !headerWritten)) numberUnused(idVenda, controle, note);
        throw;
    }
    m_backoff.remove(idVenda);
    --m_waiting;
    if (m_followUp.AtualizaDadosVenda(idVenda)) {
        m_journal.settle(idVenda);
        Log::write(QStringLiteral("Venda %1 exportada: nota %2, controle %3, %4 itens")
                       .arg(QString::number(idVenda), header.nroNota, QString::number(controle),
                            QString::number(rows.size())));
    } else {
        m_journal.noteCommitted(idVenda); // the note is whole: it is only marked from now on
        Log::write(
            QStringLiteral("Venda %1 exportada (nota %2, controle %3), marca de exportada não confirmada: "
                           "não será exportada de novo")
                .arg(QString::number(idVenda), header.nroNota, QString::number(controle)));
    }
    if (const std::optional<DbError> outage = m_followUp.takeSourceOutage()) throw *outage;
}

bool SalesExport::writeNoteLines(int idVenda, int controle, const QString &saleCode, const NoteHeader &header,
                                 const QList<Payment> &payments, const QList<QSqlRecord> &rows,
                                 const QDate &noteDate, NoteScope &note)
{
    if (!writePayments(controle, saleCode, payments, note, header.nroNota)) {
        noteUndone(idVenda, controle, header.nroNota, note);
        return false;
    }

    int sequence = 0;
    for (const QSqlRecord &row : rows) {
        ++sequence; // a failed item still uses up its number
        m_ui.processEvents();
        const NoteItem item = noteItemFrom(row, controle, sequence, header.nroNota, noteDate);
        try {
            m_sales.insertItem(item);
        } catch (const DbError &e) {
            if (e.sourceOutage()) throw; // the note is interrupted, not short of an item
            note.report(QStringLiteral("Erro ao Inserir VendItem -->") + header.nroNota + u'-' +
                        messageOf(e));
            if (!note.stillWhole(controle, header.nroNota)) {
                noteUndone(idVenda, controle, header.nroNota, note);
                return false;
            }
        }
    }

    note.commit(); // and its reports sent
    if (m_atomic) {
        m_sourceWritten = true;
        m_journal.noteCommitted(idVenda);
    }
    return true;
}

void SalesExport::numberUnused(int idVenda, int controle, NoteScope &note)
{
    note.rollback();
    m_journal.settle(idVenda); // nothing of the note to look for
    QString why = QStringLiteral("outro número foi tirado depois dele");
    try {
        if (m_sales.giveBackCounter(controle)) return;
    } catch (const DbError &e) {
        why = messageOf(e);
    }
    Log::write(
        QStringLiteral("Controle %1 não devolvido ao contador (%2): fica sem nota").arg(controle).arg(why));
}

bool SalesExport::dueForAttempt(int idVenda) const
{
    const auto it = m_backoff.constFind(idVenda);
    return it == m_backoff.cend() || m_clock() >= it->nextAttempt;
}

void SalesExport::headerFailed(int idVenda)
{
    Backoff &b = m_backoff[idVenda];
    ++b.failures;
    const int minutes = std::min(1 << std::min(b.failures - 1, 4), 10);
    b.nextAttempt = m_clock().addSecs(minutes * 60);
}

} // namespace prjtray
