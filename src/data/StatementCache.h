#pragma once
// Prepared statements of one connection, kept by their text. A statement must not outlive
// its connection: the owner clears the cache before the connection is closed.

#include <QHash>
#include <QSqlQuery>
#include <QString>
#include <functional>

namespace prjtray {

class StatementCache {
public:
    // `prepared` is applied to every statement once it is prepared (the legacy connection
    // limits its statements' waits there).
    explicit StatementCache(QString connectionName, std::function<void(QSqlQuery &)> prepared = {})
        : m_connectionName(std::move(connectionName))
        , m_prepared(std::move(prepared))
    {
    }

    // The prepared statement for `sql`; throws DbError when the statement cannot be prepared.
    QSqlQuery &get(const QString &sql);
    void clear() { m_statements.clear(); }

private:
    QString m_connectionName;
    std::function<void(QSqlQuery &)> m_prepared;
    QHash<QString, QSqlQuery> m_statements;
};

// Executes a prepared statement; throws DbError with the database's message on failure.
// The query is finished unless it returned rows the caller wants (keepRows).
void execOrThrow(QSqlQuery &query, bool keepRows = false);

} // namespace prjtray
