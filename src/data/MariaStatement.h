#pragma once
// A server-side prepared statement on the client library handle of a QMYSQL connection.
//
// Qt's QMYSQL resets a prepared statement on the server before every execution: one more
// round trip for every statement, half again the time of an import line. The import's hot
// statements go through this class instead. It owns its statement handle; destroy it before
// the connection is closed (TableDataset::reset does).
//
// Parameters: a QString is text (a null string is sent as an empty text, never NULL), a
// QDate or QDateTime a DATETIME, an integer an integer, a null QVariant SQL NULL. Result
// columns are read as text. Failures throw DbError with the server's message; a connection
// that is gone is flagged as such.

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

struct st_mysql;
struct st_mysql_stmt;

namespace prjtray {

class MariaStatement {
public:
    MariaStatement(const QSqlDatabase &db, const QString &sql);
    MariaStatement(st_mysql *mysql, const QString &sql); // a handle of the caller's own
    ~MariaStatement();
    MariaStatement(const MariaStatement &) = delete;
    MariaStatement &operator=(const MariaStatement &) = delete;

    // Executes with `params`; for a SELECT, returns every row (columns as text).
    QList<QStringList> execute(const QVariantList &params);
    qint64 affectedRows() const;

    // True when `db` is a QMYSQL connection whose handle this class can use.
    static bool usable(const QSqlDatabase &db);
    // Whether the server said, in its last OK, that a transaction is open on `db`; nothing
    // when `db` is not such a connection. An error answer carries no state: the caller sends
    // a statement that succeeds first.
    static std::optional<bool> inTransaction(const QSqlDatabase &db);

private:
    [[noreturn]] void fail() const;

    st_mysql *m_mysql = nullptr;
    st_mysql_stmt *m_stmt = nullptr;
    unsigned m_columns = 0;
    // Parameter and result buffers, kept between executions: a look-up and a write run for
    // every line of an import, and allocations were a good part of their cost on our side.
    struct Buffers;
    std::unique_ptr<Buffers> m_b;
};

} // namespace prjtray
