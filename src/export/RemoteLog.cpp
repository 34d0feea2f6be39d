/*
 * Stores report lines in a remote table over one reused connection and writes them to the local
 * log with their outcome. Reports and the periodic check both go through onServer(), which
 * connects when needed, runs the action and sorts a refusal: a lost connection starts the pause, a
 * refusing table is noted without one, and a refusal of one line's text changes no state. down()
 * and serving() keep the state that the check, the pause and the local messages share.
 */
#include "RemoteLog.h"

#include "DbError.h"
#include "Log.h"
#include "MariaStatement.h"

#include <QElapsedTimer>

namespace prjtray {

namespace {

// The table is named with its database, so the insert does not depend on config.database.
const QString insertStatement = QStringLiteral("INSERT INTO `quarvio`.`LOG_TEF` (`DESCRICAO`) VALUES (?)");

MariaOptions optionsOf(const SiteConfig &config)
{
    MariaOptions o;
    o.hostName = config.hostName;
    o.port = config.port;
    o.database = config.database;
    o.userName = config.userName;
    o.password = config.password;
    o.timeoutSeconds = RemoteLog::timeoutSeconds;
    o.sslKey = config.sslKey;
    o.sslCert = config.sslCert;
    o.sslCa = config.sslCa;
    o.sslCaPath = config.sslCaPath;
    o.sslCipher = config.sslCipher;
    return o;
}

} // namespace

// The connection's options are read from m_config, not from the parameter, which has been moved
// from by then. This relies on m_config being declared before m_connection.
RemoteLog::RemoteLog(SiteConfig config, std::function<QDateTime()> clock)
    : m_config(std::move(config))
    , m_clock(std::move(clock))
    , m_connection(optionsOf(m_config))
{
    if (m_config.enabled && !m_config.verifiesServer())
        Log::write(QStringLiteral("Log remoto sem criptografia verificada (nem SSL_CA nem SSL_CAPATH em "
                                  "prjTray.site.ini): a senha do log e os relatórios viajam sem proteção"));
}

RemoteLog::~RemoteLog() = default;

bool RemoteLog::connectionOpen() const { return m_connection.isOpen(); }

// The pause ends by the clock alone: m_pausedUntil is not cleared afterwards, and at that exact
// moment a try is allowed again.
bool RemoteLog::paused() const { return m_pausedUntil.isValid() && m_clock() < m_pausedUntil; }

QString RemoteLog::server() const
{
    return m_config.port > 0 ? QStringLiteral("%1:%2").arg(m_config.hostName).arg(m_config.port)
                             : m_config.hostName;
}

void RemoteLog::down(const QString &what, const QString &problem, bool pause)
{
    // Without a pause the connection stays open and the next report is tried at once, which suits
    // a table that refuses while the server itself answers.
    if (pause) {
        m_connection.close();
        m_pausedUntil = m_clock().addSecs(pauseSeconds);
    }
    // Keeps the time of the first failure even when the problem changes later, until serving()
    // clears it.
    if (!m_downSince.isValid()) m_downSince = m_clock();
    // Said when it starts or changes; while it lasts, each report says it was not sent.
    if (problem == m_problem) return;
    m_problem = problem;
    Log::write(
        QStringLiteral("%1: %2; os relatórios ficam só no log local%3")
            .arg(what, problem, pause ? QStringLiteral(" (nova tentativa a cada minuto)") : QString()));
}

void RemoteLog::serving()
{
    // Must be read before the state is cleared below. A first success after a failure is told as a
    // return, a first success with no failure before it as being in order, and later ones say
    // nothing.
    if (m_downSince.isValid())
        Log::write(QStringLiteral("Log remoto disponível novamente"));
    else if (!m_servedOnce)
        Log::write(
            QStringLiteral("Log remoto em ordem: %1 aceita relatórios em quarvio.LOG_TEF").arg(server()));
    m_servedOnce = true;
    m_downSince = {};
    m_problem.clear();
}

void RemoteLog::AdicionaErro(const QString &linha) { send(linha, QStringLiteral("Erro da exportação")); }

void RemoteLog::AdicionaNoticia(const QString &linha)
{
    send(linha, QStringLiteral("Notícia da exportação"));
}

void RemoteLog::send(const QString &linha, const QString &kind)
{
    if (!m_config.enabled) {
        Log::write(kind + QStringLiteral(": ") + linha);
        return;
    }
    if (paused()) {
        Log::write(kind + QStringLiteral(" (log remoto indisponível, não enviado): ") + linha);
        return;
    }
    QString why;
    if (onServer([this, &linha] { return insert(linha); }, why)) {
        Log::write(kind + QStringLiteral(" (enviado ao log remoto): ") + linha);
        serving();
    } else {
        Log::write(QStringLiteral("%1 (não enviado ao log remoto: %2): %3").arg(kind, why, linha));
    }
}

void RemoteLog::checkIfDue()
{
    if (!m_config.enabled || paused()) return;
    // -1 stands for no try yet. With checkSeconds at 60, 59 s since the last try returns, while 60
    // s, or -30 s after the clock was set back, goes on to check.
    const qint64 since = m_triedAt.isValid() ? m_triedAt.secsTo(m_clock()) : -1;
    if (since >= 0 && since < checkSeconds) return; // a clock set back does not stop the checks
    QString why;
    if (onServer([this] { return prepareInsert(); }, why)) serving();
}

bool RemoteLog::connect(QString &why)
{
    // The client library's refusal would say "No such file or directory" and not which file.
    why = m_config.unreadableFile();
    if (!why.isEmpty()) {
        down(QStringLiteral("Conexão com o log remoto não tentada"), why, true);
        return false;
    }
    try {
        m_connection.open();
        return true;
    } catch (const DbError &e) {
        why = QStringLiteral("servidor %1: %2").arg(server(), messageOf(e));
        down(QStringLiteral("Conexão com o log remoto recusada"), why, true);
        return false;
    }
}

bool RemoteLog::onServer(const std::function<std::optional<Refusal>()> &action, QString &why)
{
    // Stamped before the outcome is known, so a failed try also puts off the next check.
    m_triedAt = m_clock();
    // Taken before connect(), which would make it true. A connection made just now and lost at
    // once is therefore not retried, while a reused one lost after 40 ms is.
    const bool reused = connectionOpen();
    if (!reused && !connect(why)) return false;
    QElapsedTimer timer;
    timer.start();
    std::optional<Refusal> refusal = action();
    if (!refusal) return true;
    if (reused && refusal->error.connectionLost() && timer.elapsed() < 1000) {
        // Dropped while idle (the server's wait_timeout after a quiet night, a restart, a
        // KILL), which shows at once: the report goes on a new connection; only a failed
        // reconnect pauses. A server that went silent has used up the read time-out already
        // and is not given a second one.
        Log::write(QStringLiteral("Conexão com o log remoto perdida (%1): reconectando")
                       .arg(messageOf(refusal->error)));
        m_connection.close();
        if (!connect(why)) return false;
        // The second and last run: a refusal here falls through to the sorting below, whatever its
        // kind.
        refusal = action();
        if (!refusal) return true;
    }
    why = messageOf(refusal->error);
    if (refusal->error.connectionLost())
        down(QStringLiteral("Conexão com o log remoto perdida"),
             QStringLiteral("servidor %1: %2").arg(server(), why), true);
    else if (refusal->byTheTable)
        down(QStringLiteral("Log remoto não aceita relatórios"),
             QStringLiteral("a tabela quarvio.LOG_TEF de %1 recusa inserções: %2").arg(server(), why), false);
    return false;
}

std::optional<RemoteLog::Refusal> RemoteLog::prepareInsert()
{
    try {
        MariaStatement prepared(m_connection.handle(), insertStatement);
        return std::nullopt; // dropped unexecuted: no row is written
    } catch (const DbError &e) {
        // No line's text is involved here, so a refusal that leaves the connection up can be laid
        // on the table.
        return Refusal{e, !e.connectionLost()};
    }
}

std::optional<RemoteLog::Refusal> RemoteLog::insert(const QString &linha)
{
    // The two flags tell the catch how far the insert got. Refused at START TRANSACTION, there is
    // nothing to roll back; refused at the prepare, it is rolled back and laid on the table;
    // refused at the execute, it is rolled back and counts against this line only.
    bool begun = false;
    bool prepared = false;
    try {
        // Without SESSION the level holds for the next transaction only, so this has to come right
        // before START TRANSACTION.
        m_connection.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"));
        m_connection.exec(QStringLiteral("START TRANSACTION"));
        begun = true;
        MariaStatement insert(m_connection.handle(), insertStatement);
        prepared = true;
        insert.execute({linha.isNull() ? QStringLiteral("") : linha});
        m_connection.exec(QStringLiteral("COMMIT"));
        return std::nullopt;
    } catch (const DbError &e) {
        // A lost connection takes its open transaction with it, so a ROLLBACK is sent only while
        // the connection stands. The prepared statement has already been destroyed when this runs.
        if (begun && !e.connectionLost()) {
            try {
                m_connection.exec(QStringLiteral("ROLLBACK"));
            } catch (const DbError &) {
                // dropped: the line is lost either way
            }
        }
        // Refused when prepared: the table, its column or the grant, not this line's text.
        return Refusal{e, begun && !prepared && !e.connectionLost()};
    }
}

} // namespace prjtray
