/*
 * Keeps prepared queries by SQL text and turns failures to prepare or execute into DbError.
 */
#include "StatementCache.h"

#include "DbError.h"

#include <QSqlDatabase>

namespace prjtray {

QSqlQuery &StatementCache::get(const QString &sql)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) return *it;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    if (!query.prepare(sql)) throw DbError(query.lastError());
    if (m_prepared) m_prepared(query);
    // Stored only after prepare() succeeded, so a refused statement is prepared afresh next time.
    return *m_statements.insert(sql, std::move(query));
}

void execOrThrow(QSqlQuery &query, bool keepRows)
{
    if (!query.exec()) {
        // Copied first, since finish() can reset the query's error.
        const QSqlError error = query.lastError();
        query.finish();
        throw DbError(error);
    }
    if (!keepRows) query.finish();
}

} // namespace prjtray
