#include "RemoteLog.h"

#include "DbError.h"
#include "Log.h"
#include "MariaStatement.h"

#include <QElapsedTimer>

namespace prjtray {

namespace {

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

void RemoteLog::dropConnection()
{
    m_connection.close();
    m_pausedUntil = m_clock().addSecs(pauseSeconds);
    if (!m_downSince.isValid()) {
        m_downSince = m_clock();
        Log::write(
            QStringLiteral("Log remoto indisponível: os relatórios do próximo minuto ficam só no log local"));
    }
}

void RemoteLog::AdicionaErro(const QString &linha)
{
    if (!m_config.enabled) {
        Log::write(QStringLiteral("Erro da exportação: ") + linha);
        return;
    }
    if (m_pausedUntil.isValid() && m_clock() < m_pausedUntil) {
        Log::write(QStringLiteral("Erro da exportação (log remoto indisponível, não enviado): ") + linha);
        return;
    }
    QString why;
    if (store(linha, why)) {
        Log::write(QStringLiteral("Erro da exportação (enviado ao log remoto): ") + linha);
        if (m_downSince.isValid()) {
            m_downSince = {};
            Log::write(QStringLiteral("Log remoto disponível novamente"));
        }
    } else {
        Log::write(QStringLiteral("Erro da exportação (não enviado ao log remoto: %1): %2").arg(why, linha));
    }
}

bool RemoteLog::connect(QString &why)
{
    try {
        m_connection.open();
        return true;
    } catch (const DbError &e) {
        why = messageOf(e);
        Log::write(QStringLiteral("Conexão com o log remoto recusada: ") + why);
        dropConnection();
        return false;
    }
}

bool RemoteLog::store(const QString &linha, QString &why)
{
    const bool reused = connectionOpen();
    if (!reused && !connect(why)) return false;
    QElapsedTimer timer;
    timer.start();
    std::optional<DbError> error = insert(linha);
    if (!error) return true;
    if (reused && error->connectionLost() && timer.elapsed() < 1000) {
        // Dropped while idle (the server's wait_timeout after a quiet night, a restart, a
        // KILL), which shows at once: the report goes on a new connection; only a failed
        // reconnect pauses. A server that went silent has used up the read time-out already
        // and is not given a second one.
        Log::write(
            QStringLiteral("Conexão com o log remoto perdida (%1): reconectando").arg(messageOf(*error)));
        m_connection.close();
        if (!connect(why)) return false;
        error = insert(linha);
        if (!error) return true;
    }
    why = messageOf(*error);
    if (error->connectionLost()) dropConnection();
    return false;
}

std::optional<DbError> RemoteLog::insert(const QString &linha)
{
    bool begun = false;
    try {
        m_connection.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"));
        m_connection.exec(QStringLiteral("START TRANSACTION"));
        begun = true;
        MariaStatement insert(m_connection.handle(),
                              QStringLiteral("INSERT INTO `quarvio`.`LOG_TEF` (`DESCRICAO`) VALUES (?)"));
        insert.execute({linha.isNull() ? QStringLiteral("") : linha});
        m_connection.exec(QStringLiteral("COMMIT"));
        return std::nullopt;
    } catch (const DbError &e) {
        if (begun && !e.connectionLost()) {
            try {
                m_connection.exec(QStringLiteral("ROLLBACK"));
            } catch (const DbError &) {
                // dropped: the line is lost either way
            }
        }
        return e;
    }
}

} // namespace prjtray
