#include "RemoteLog.h"

#include "DbError.h"
#include "Log.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <atomic>

namespace prjtray {

RemoteLog::RemoteLog(SiteConfig config, std::function<QDateTime()> clock)
    : m_config(std::move(config))
    , m_clock(std::move(clock))
{
    static std::atomic<int> counter{0};
    const int n = counter++;
    m_connectionName = n == 0 ? QStringLiteral("ConexaoSITE") : QStringLiteral("ConexaoSITE#%1").arg(n);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_connectionName);
    db.setHostName(m_config.hostName);
    if (m_config.port > 0) db.setPort(m_config.port);
    db.setDatabaseName(m_config.database);
    db.setUserName(m_config.userName);
    db.setPassword(m_config.password);
    QStringList options{QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1").arg(timeoutSeconds),
                        QStringLiteral("MYSQL_OPT_READ_TIMEOUT=%1").arg(timeoutSeconds),
                        QStringLiteral("MYSQL_OPT_WRITE_TIMEOUT=%1").arg(timeoutSeconds)};
    options << m_config.tlsOptions;
    db.setConnectOptions(options.join(u';'));
}

RemoteLog::~RemoteLog()
{
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool RemoteLog::connectionOpen() const { return QSqlDatabase::database(m_connectionName, false).isOpen(); }

void RemoteLog::dropConnection()
{
    QSqlDatabase::database(m_connectionName, false).close();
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
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (db.open()) return true;
    why = dbMessage(db.lastError());
    dropConnection();
    return false;
}

bool RemoteLog::store(const QString &linha, QString &why)
{
    const bool reused = connectionOpen();
    if (!reused && !connect(why)) return false;
    QElapsedTimer timer;
    timer.start();
    QSqlError error = insert(linha);
    if (!error.isValid()) return true;
    if (reused && isConnectionLost(error) && timer.elapsed() < 1000) {
        // Dropped while idle (the server's wait_timeout after a quiet night, a restart, a
        // KILL), which shows at once: the report goes on a new connection; only a failed
        // reconnect pauses. A server that went silent has used up the read time-out already
        // and is not given a second one.
        Log::write(
            QStringLiteral("Conexão com o log remoto perdida (%1): reconectando").arg(dbMessage(error)));
        QSqlDatabase::database(m_connectionName, false).close();
        if (!connect(why)) return false;
        error = insert(linha);
        if (!error.isValid()) return true;
    }
    why = dbMessage(error);
    if (isConnectionLost(error)) dropConnection();
    return false;
}

QSqlError RemoteLog::insert(const QString &linha)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    {
        QSqlQuery isolation(db);
        if (!isolation.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ")))
            return isolation.lastError();
    }
    if (!db.transaction()) return db.lastError();
    QSqlQuery insert(db);
    const bool inserted =
        insert.prepare(QStringLiteral("INSERT INTO `quarvio`.`LOG_TEF` (`DESCRICAO`) VALUES (?)")) && [&] {
            insert.addBindValue(linha.isNull() ? QStringLiteral("") : linha);
            return insert.exec();
        }();
    if (!inserted) {
        const QSqlError error = insert.lastError();
        insert.finish();
        db.rollback();
        return error;
    }
    insert.finish();
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        return error;
    }
    return {};
}

} // namespace prjtray
