/*
 * Holds what the last finished pass reported, plus the times of outages and errors, and turns it
 * into a tooltip, a one-line log text and a JSON answer. Passes and error reports write this state
 * under one mutex; the public readers take the same mutex and then call private helpers that rely
 * on it being held. Stalls and recent errors are judged by age at the moment of asking, so they
 * appear and fade without any new event arriving.
 */
#include "Health.h"

#include "Regional.h"

#include <QJsonValue>
#include <QStringList>

namespace prjtray {

// The start time must come from m_clock, since the parameter has been moved from by then. This
// works because m_clock is declared before m_startedAt and so is initialised first; keep that
// order in the class.
Health::Health(std::function<QDateTime()> clock)
    : m_clock(std::move(clock))
    , m_startedAt(m_clock())
{
}

void Health::passStarted(const QDateTime &at)
{
    const QMutexLocker lock(&m_mutex);
    m_passStartedAt = at;
}

void Health::passEnded(const PassSnapshot &pass)
{
    const QMutexLocker lock(&m_mutex);
    m_passStartedAt = QDateTime();
    // A later pass without an error leaves this time alone: the error fades by age, not by the
    // next success.
    if (pass.passHadError) m_passErrorAt = pass.at;
    m_last = pass;
    // Only the first failing pass sets the start of the outage. Passes ending at 10:00, 10:01 and
    // 10:02 with the database closed all leave 10:00; the first one that finds it open clears the
    // time.
    if (pass.localDatabaseOpen)
        m_localDownSince = QDateTime();
    else if (!m_localDownSince.isValid())
        m_localDownSince = pass.at;
}

namespace {

// With the offset from UTC, so that a program can tell how old it is, in any time zone.
QJsonValue timeOf(const QDateTime &at)
{
    // Qt writes no offset for a plain local time, hence the conversion: 14:00 at three hours
    // behind UTC ends in "T14:00:00.000-03:00". An invalid time becomes JSON null.
    return at.isValid() ? QJsonValue(at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs))
                        : QJsonValue();
}

// Gives either the word "ok" or the start time of the outage, so a reader of the JSON must expect
// both in the same key.
QJsonValue since(const QDateTime &downSince)
{
    return downSince.isValid() ? timeOf(downSince) : QJsonValue(QStringLiteral("ok"));
}

} // namespace

// Until a first pass ends, the start time stands in, so a new process has 60 seconds before it
// counts as stalled.
qint64 Health::secondsWithoutPass(const QDateTime &now) const
{
    // A pass that never ends holds back the next one: it counts from the end of the one before.
    return (m_last.at.isValid() ? m_last.at : m_startedAt).secsTo(now);
}

// The limit is inclusive: an error at 10:00:00 still shows at 10:01:00 but not at 10:01:01.
bool Health::passErrorShownAt(const QDateTime &now) const
{
    // A whole period, to its last second: the next status line, a minute after the one
    // before, sees it, and so does a check that asks once a minute.
    return m_passErrorAt.isValid() && m_passErrorAt.secsTo(now) <= statusLineSeconds;
}

// Ages are measured against the caller's `now`, not m_clock. The lock is held while the whole
// answer is built, so its values all belong to the same state.
QJsonObject Health::status(const QDateTime &now, const QString &version) const
{
    const QMutexLocker lock(&m_mutex);
    const qint64 withoutPass = secondsWithoutPass(now);
    const bool stalled = withoutPass >= criticalSeconds;
    const bool critical = stalled || m_localDownSince.isValid();
    // Critical outranks warning: a stall together with a failing file gives 2. Both "state" and
    // "exit_code" come from this number and cannot disagree.
    const int code = critical ? 2 : warningAt(now) ? 1 : 0;
    const auto folder = [](int waiting, int failing) {
        return QJsonObject{{QStringLiteral("waiting"), waiting}, {QStringLiteral("failing"), failing}};
    };
    QJsonObject lastError;
    if (!m_lastError.isEmpty())
        lastError = {{QStringLiteral("message"), m_lastError}, {QStringLiteral("at"), timeOf(m_lastErrorAt)}};
    // Values that are unknown or have not happened yet are null rather than a number that could
    // mislead: a salesWaiting of -1 is sent as null, and 0 means that no sale waits.
    return {
        {QStringLiteral("version"), version},
        {QStringLiteral("running_since"), timeOf(m_startedAt)},
        {QStringLiteral("last_pass"), timeOf(m_last.at)},
        {QStringLiteral("last_pass_ms"), m_last.at.isValid() ? QJsonValue(m_last.tookMs) : QJsonValue()},
        // Since the last pass ended, or since the start while none has.
        {QStringLiteral("last_pass_age_s"), withoutPass},
        {QStringLiteral("pass_running_since"), timeOf(m_passStartedAt)},
        {QStringLiteral("pass_error_at"), passErrorShownAt(now) ? timeOf(m_passErrorAt) : QJsonValue()},
        {QStringLiteral("files"),
         QJsonObject{
             {QStringLiteral("produtos"), folder(m_last.productFilesWaiting, m_last.productFilesFailing)},
             {QStringLiteral("clientes"), folder(m_last.clientFilesWaiting, m_last.clientFilesFailing)}}},
        {QStringLiteral("sales"),
         QJsonObject{{QStringLiteral("waiting"),
                      m_last.salesWaiting < 0 ? QJsonValue() : QJsonValue(m_last.salesWaiting)},
                     {QStringLiteral("failing"), m_last.salesFailing}}},
        {QStringLiteral("sales_export"), since(m_last.salesExportStoppedSince)},
        {QStringLiteral("sales_export_problem"),
         m_last.salesExportProblem.isEmpty() ? QJsonValue() : QJsonValue(m_last.salesExportProblem)},
        {QStringLiteral("local_database"), since(m_localDownSince)},
        {QStringLiteral("legacy_source"), since(m_last.legacyDownSince)},
        {QStringLiteral("remote_log"), m_last.remoteLogEnabled ? since(m_last.remoteLogDownSince)
                                                               : QJsonValue(QStringLiteral("desligado"))},
        {QStringLiteral("remote_log_problem"),
         m_last.remoteLogProblem.isEmpty() ? QJsonValue() : QJsonValue(m_last.remoteLogProblem)},
        {QStringLiteral("last_error"), m_lastError.isEmpty() ? QJsonValue() : QJsonValue(lastError)},
        {QStringLiteral("state"), code == 2   ? QStringLiteral("critical")
                                  : code == 1 ? QStringLiteral("warning")
                                              : QStringLiteral("ok")},
        {QStringLiteral("stalled"), stalled},
        {QStringLiteral("exit_code"), code},
    };
}

// The newest message replaces the one before and stays until another comes, even after the warning
// has cleared. It raises no warning by itself, as warningAt() does not look at it.
void Health::errorReported(const QString &message, const QDateTime &at)
{
    const QMutexLocker lock(&m_mutex);
    m_lastError = message;
    m_lastErrorAt = at;
}

bool Health::warning() const
{
    const QMutexLocker lock(&m_mutex);
    return warningAt(m_clock());
}

// The critical causes, a stall and a local database outage, are not among these; status() and
// statusLine() test them separately and let them win.
bool Health::warningAt(const QDateTime &now) const
{
    // A log server that takes no reports loses the next failure's report: worth a look too.
    return passErrorShownAt(now) || m_last.filesFailing > 0 || m_last.salesFailing > 0 ||
           m_last.salesExportStoppedSince.isValid() || m_last.legacyDownSince.isValid() ||
           (m_last.remoteLogEnabled && m_last.remoteLogDownSince.isValid());
}

// Shows the local time of day without a date, for people to read; the JSON answer carries the full
// date and offset instead.
QString Health::stateSince(const QDateTime &downSince)
{
    if (!downSince.isValid()) return QStringLiteral("ok");
    return QStringLiteral("fora desde ") + Regional::current().longTime(downSince.toLocalTime().time());
}

QString Health::salesExportState() const
{
    // Both values go in through one arg() call, so a "%1" inside the problem text is not taken for
    // a placeholder.
    if (!m_last.salesExportStoppedSince.isValid()) return QStringLiteral("ok");
    return QStringLiteral("parada desde %1 (%2)")
        .arg(Regional::current().longTime(m_last.salesExportStoppedSince.toLocalTime().time()),
             m_last.salesExportProblem);
}

QString Health::remoteLogState() const
{
    // Being switched off wins over any recorded outage, and warningAt() ignores the outage in that
    // case too.
    if (!m_last.remoteLogEnabled) return QStringLiteral("desligado");
    QString state = stateSince(m_last.remoteLogDownSince);
    if (!m_last.remoteLogProblem.isEmpty()) state += QStringLiteral(" (%1)").arg(m_last.remoteLogProblem);
    return state;
}

QString Health::lastErrorText() const
{
    if (m_lastError.isEmpty()) return QStringLiteral("nenhum");
    // Cut to 120 UTF-16 units and stripped of line breaks, so that the error takes one row of the
    // tooltip and the status line stays one line in the log. status() sends the message whole.
    QString text = m_lastError.left(120);
    text.replace(u'\n', u' ').replace(u'\r', u' ');
    return QStringLiteral("%1 às %2").arg(text, Regional::current().longTime(m_lastErrorAt.time()));
}

QString Health::toolTip(const QString &title) const
{
    const QMutexLocker lock(&m_mutex);
    const Regional &regional = Regional::current();
    QString tip = title;
    // Calls warningAt() because the lock is already held: warning() would lock the same
    // non-recursive mutex again and hang.
    if (warningAt(m_clock())) tip += QStringLiteral("\nATENÇÃO: verifique o log");
    tip +=
        QStringLiteral("\nÚltima passagem: %1")
            .arg(m_last.at.isValid() ? regional.longTime(m_last.at.time()) : QStringLiteral("nenhuma ainda"));
    tip += QStringLiteral("\nArquivos aguardando: produtos %1, clientes %2")
               .arg(m_last.productFilesWaiting)
               .arg(m_last.clientFilesWaiting);
    if (m_last.filesFailing > 0) tip += QStringLiteral(" (%1 com falha)").arg(m_last.filesFailing);
    tip += QStringLiteral("\nVendas aguardando exportação: %1")
               .arg(m_last.salesWaiting < 0 ? QStringLiteral("?") : QString::number(m_last.salesWaiting));
    if (m_last.salesFailing > 0) tip += QStringLiteral(" (%1 falhando)").arg(m_last.salesFailing);
    tip += QStringLiteral("\nExportação de vendas: ") + salesExportState();
    tip += QStringLiteral("\nMIRSOL: ") + stateSince(m_last.legacyDownSince);
    tip += QStringLiteral("\nLog remoto: ") + remoteLogState();
    tip += QStringLiteral("\nÚltimo erro: ") + lastErrorText();
    return tip;
}

QString Health::statusLine() const
{
    const QMutexLocker lock(&m_mutex);
    // One reading of the clock serves both the stall test and the warning test, so the line cannot
    // mix two moments.
    const QDateTime now = m_clock();
    // Logged from inside a pass too (its steps let events run): never "ok" about a stale pass.
    QStringList critical;
    // Every critical reason is collected, not just the first: with 75 seconds since the last pass
    // and the local database out, the text names the 75 s, then "; ", then the outage.
    if (const qint64 withoutPass = secondsWithoutPass(now); withoutPass >= criticalSeconds)
        critical << QStringLiteral("nenhuma passagem terminou há %1 s").arg(withoutPass);
    if (m_localDownSince.isValid()) critical << QStringLiteral("banco local ") + stateSince(m_localDownSince);
    // The free texts, such as problems and the last error, go in together through the final arg()
    // call. Passed earlier, a "%9" inside one of them would be replaced by a later value.
    return QStringLiteral(
               "Estado: %1; última passagem %2; arquivos aguardando produtos %3, clientes %4, com falha %5; "
               "vendas aguardando %6, falhando %7; exportação %8; MIRSOL %9; log remoto %10; último erro: "
               "%11")
        .arg(!critical.isEmpty() ? QStringLiteral("CRÍTICO (%1)").arg(critical.join(QStringLiteral("; ")))
             : warningAt(now)    ? QStringLiteral("ATENÇÃO")
                                 : QStringLiteral("ok"),
             m_last.at.isValid() ? m_last.at.toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("nenhuma"))
        .arg(m_last.productFilesWaiting)
        .arg(m_last.clientFilesWaiting)
        .arg(m_last.filesFailing)
        .arg(m_last.salesWaiting < 0 ? QStringLiteral("?") : QString::number(m_last.salesWaiting))
        .arg(m_last.salesFailing)
        .arg(salesExportState(), stateSince(m_last.legacyDownSince), remoteLogState(), lastErrorText());
}

} // namespace prjtray
