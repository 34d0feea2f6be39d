#include "LineBatch.h"

#include "DbError.h"
#include "MariaStatement.h"

#include <QSqlError>
#include <QSqlQuery>

namespace prjtray {

LineBatch::~LineBatch()
{
    if (m_open) m_db.rollback();
}

void LineBatch::lineStarts()
{
    if (m_open) return;
    if (!m_statementLogging) {
        // A binary log written statement by statement refuses every InnoDB write under read
        // committed (older servers' default): there the server's own level is kept.
        QSqlQuery logging(m_db);
        if (!logging.exec(QStringLiteral("SELECT @@log_bin = 1 AND @@binlog_format = 'STATEMENT'")))
            throw DbError(logging.lastError());
        m_statementLogging = logging.next() && logging.value(0).toInt() == 1;
    }
    QSqlQuery isolation(m_db);
    if (!*m_statementLogging &&
        !isolation.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL READ COMMITTED")))
        throw DbError(isolation.lastError());
    if (!m_db.transaction()) throw DbError(m_db.lastError());
    m_open = true;
    m_lines = 0;
    m_started.start();
}

void LineBatch::lineEnded()
{
    if (++m_lines >= batchLines || m_started.elapsed() >= batchMs) commit();
}

void LineBatch::commit()
{
    if (!m_open) return;
    m_open = false;
    if (!m_db.commit()) throw DbError(m_db.lastError());
}

// A deadlock (or a lock wait that the server is set to answer so) rolls back the whole
// transaction, not the statement. The server's answer to a statement that succeeds says
// whether a transaction is still open, on MariaDB and MySQL alike.
void LineBatch::checkStillOpen()
{
    if (!m_open) return;
    QSqlQuery probe(m_db);
    if (!probe.exec(QStringLiteral("DO 0"))) {
        m_open = false;
        const DbError failure(probe.lastError());
        if (failure.connectionLost()) throw failure;
        throw Undone{QStringLiteral("o estado do lote de linhas não pôde ser lido: ") + messageOf(failure)};
    }
    std::optional<bool> open = MariaStatement::inTransaction(m_db);
    if (!open) {
        QSqlQuery state(m_db);
        open = !state.exec(QStringLiteral("SELECT @@in_transaction")) || !state.next() ||
               state.value(0).toInt() != 0;
    }
    if (*open) return;
    m_open = false;
    throw Undone{QStringLiteral("o servidor desfez o lote de linhas em andamento")};
}

} // namespace prjtray
