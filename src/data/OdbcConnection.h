#pragma once
// A connection to an ODBC data source on the driver manager's C API (unixODBC), for the legacy
// database MIRSOL.
//
// Qt's ODBC plugin (6.4) counts a text's terminator in the length it binds, so a driver that
// stores what it is given (MariaDB's) keeps a NUL at the end of every text, and it drops a
// driver's refusal of the statement time-out. Here every value is bound with its own type and
// length (see OdbcStatement), and the drivers' answers are read.
//
// Failures throw DbError with the driver's own message (its diagnostic records, joined by a
// blank). Those that mean the source is gone, locked or timed out are marked as an outage of
// the source (DbError::sourceOutage); a failure to connect always is.
//
// Ownership: statements made on a connection (OdbcStatement) must be destroyed before it is
// closed or destroyed.

#include "DbError.h"
#include "StatementWatchdog.h"

#include <QString>
#include <QStringList>

namespace prjtray {

// The error of the last call on an ODBC handle (`handleType` an SQL_HANDLE_* value).
// `waited`: the call took long enough to have waited for something (a lock, a time-out);
// `cancelled`: the watchdog cancelled it. Both make it an outage after a wait.
DbError odbcError(short handleType, void *handle, bool waited = false, bool cancelled = false);

// True for the SQLSTATEs and native codes that mean the source is gone, locked or timed out:
// class 08 (connection), HYT00/HYT01 (time-outs), HY008 (cancelled), 40001 (deadlock), SQLite's
// busy, locked, I/O and cannot-open codes, a MySQL-compatible server's lock-wait, deadlock,
// interrupted and time-out codes and its lost connections.
bool isOdbcOutage(const QString &sqlState, int nativeCode);
// True for the refusals to write at all, whatever the row: a read-only SQL transaction
// (25006), an insufficient privilege (42501), SQLite's read-only, permission and
// authorization codes, a MySQL-compatible server's command-denied, read-only server,
// read-only table and read-only transaction codes, and a driver's message that says
// read-only. An outage too: no note
// can be written until someone mends the permissions.
//   ("HY000", 8, "attempt to write a readonly database (8)")       ⇒  true
//   ("42000", 1142, "INSERT command denied to user 'legado'...")    ⇒  true
//   ("23000", 19, "UNIQUE constraint failed: VENDDEVO.CONTROLE")    ⇒  false
bool isOdbcWriteRefusal(const QString &sqlState, int nativeCode, const QString &message);

class OdbcConnection {
public:
    OdbcConnection() = default;
    ~OdbcConnection() { close(); }
    OdbcConnection(const OdbcConnection &) = delete;
    OdbcConnection &operator=(const OdbcConnection &) = delete;

    // Connects with `connectString` ("DSN=MIRSOL;..."), waiting at most `loginTimeoutSeconds`
    // where the driver allows it. Throws DbError, an outage.
    void open(const QString &connectString, int loginTimeoutSeconds);
    // Rolls an open transaction back first: a driver may refuse to disconnect, and keep the
    // source locked, while one is open.
    void close() noexcept;
    bool isOpen() const { return m_dbc != nullptr; }

    // What the driver claims; the tables behind it may still ignore transactions (MyISAM).
    bool claimsTransactions();
    // Manual commit until commit() or rollback().
    void begin();
    // Throws DbError (an outage) when the commit fails; the transaction is then rolled back.
    void commit();
    // False when the driver refused the rollback.
    bool rollback() noexcept;
    // Counts the commits and rollbacks after which the driver discards prepared statements
    // (SQL_CURSOR_COMMIT_BEHAVIOR or _ROLLBACK_BEHAVIOR of SQL_CB_DELETE); stays 0 on drivers
    // that keep them. OdbcStatement prepares again when it has moved.
    int discardedStatements() const { return m_discards; }

    // `name` written as an identifier of this source (quoted by the driver's quote character,
    // one inside it doubled).
    QString quoted(const QString &name);

    void *handle() const { return m_dbc; }
    StatementWatchdog &watchdog() { return m_watchdog; }

private:
    void setAutoCommit(bool on);

    void *m_env = nullptr;
    void *m_dbc = nullptr;
    bool m_inTransaction = false;
    bool m_commitDiscards = false;
    bool m_rollbackDiscards = false;
    int m_discards = 0;
    QString m_quote;
    StatementWatchdog m_watchdog;
};

} // namespace prjtray
