#pragma once
// Prepared statements of one connection, kept by their text. A statement must not outlive
// its connection: the owner clears the cache before the connection is closed.

#include <QHash>
#include <QSqlQuery>
#include <QString>

namespace prjtray {

class StatementCache {
public:
    explicit StatementCache(QString connectionName)
        : m_connectionName(std::move(connectionName))
    {
    }

    // The prepared statement for `sql`; throws DbError when the statement cannot be prepared.
    QSqlQuery &get(const QString &sql);
    void clear() { m_statements.clear(); }

private:
    QString m_connectionName;
    QHash<QString, QSqlQuery> m_statements;
};

// Executes a prepared statement; throws DbError with the database's message on failure.
// The query is finished unless it returned rows the caller wants (keepRows).
void execOrThrow(QSqlQuery &query, bool keepRows = false);

} // namespace prjtray
