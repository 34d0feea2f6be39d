#include "RemoteLog.h"

#include "DbError.h"
#include "Log.h"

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
    if (store(linha, why))
        Log::write(QStringLiteral("Erro da exportação (enviado ao log remoto): ") + linha);
    else
        Log::write(QStringLiteral("Erro da exportação (não enviado ao log remoto: %1): %2").arg(why, linha));
}

bool RemoteLog::store(const QString &linha, QString &why)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.isOpen() && !db.open()) {
        why = dbMessage(db.lastError());
        dropConnection();
        return false;
    }
    // Any failure below that means the connection is gone closes it and pauses the reports.
    auto failed = [&](const QSqlError &error) {
        why = dbMessage(error);
        if (isConnectionLost(error)) dropConnection();
        return false;
    };
    {
        QSqlQuery isolation(db);
        if (!isolation.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ")))
            return failed(isolation.lastError());
    }
    if (!db.transaction()) return failed(db.lastError());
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
        return failed(error);
    }
    insert.finish();
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        return failed(error);
    }
    return true;
}

} // namespace prjtray
