#include "OdbcConnection.h"

#include "LegacyWaits.h"

#include <QElapsedTimer>

#include <sql.h>
#include <sqlext.h>

namespace prjtray {

namespace {

QString fromWide(const SQLWCHAR *text, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

} // namespace

bool isOdbcOutage(const QString &sqlState, int nativeCode)
{
    if (sqlState.startsWith(QLatin1StringView("08")) || sqlState == u"HYT00" || sqlState == u"HYT01" ||
        sqlState == u"HY008" || sqlState == u"40001" || sqlState == u"S1T00")
        return true;
    // SQLite's codes are below 100 and a MySQL-compatible server's above 1000, so one list
    // serves the drivers a shop is likely to have behind the data source.
    switch (nativeCode) {
    case 5:    // SQLITE_BUSY
    case 6:    // SQLITE_LOCKED
    case 10:   // SQLITE_IOERR
    case 14:   // SQLITE_CANTOPEN
    case 26:   // SQLITE_NOTADB
    case 1205: // lock wait timeout
    case 1213: // deadlock
    case 1317: // query interrupted (our cancel)
    case 1969: // statement time-out
    case 3024: // statement time-out (MySQL)
        return true;
    default:
        return nativeCode > 0 && connectionLostCode(unsigned(nativeCode));
    }
}

bool isOdbcWriteRefusal(const QString &sqlState, int nativeCode, const QString &message)
{
    if (sqlState == u"25006" || sqlState == u"42501") return true;
    switch (nativeCode) {
    case 1036: // table is read only
    case 1142: // command denied on a table
    case 1143: // command denied on a column
    case 1290: // the server runs with --read-only
    case 1792: // read-only transaction
        return true;
    default:
        break;
    }
    // SQLite's codes, and the words of other back offices' drivers, only under the generic
    // state: a trigger's or a constraint's own message that happens to say "read only" is that
    // note's refusal, not a source that cannot be written.
    if (sqlState != u"HY000") return false;
    if (nativeCode == 3 || nativeCode == 8 || nativeCode == 23) // SQLITE_PERM, _READONLY, _AUTH
        return true;
    for (const char *words : {"read-only", "readonly", "read only"})
        if (message.contains(QLatin1StringView(words), Qt::CaseInsensitive)) return true;
    return false;
}

DbError odbcError(short handleType, void *handle, bool waited, bool cancelled)
{
    QString message;
    bool outage = false;
    bool writeRefused = false;
    bool lost = false;
    for (SQLSMALLINT record = 1; handle; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024];
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, text,
                                            SQLSMALLINT(std::size(text)), &length);
        if (!SQL_SUCCEEDED(rc)) break;
        const QString sqlState = fromWide(state, 5);
        const QString recordText =
            fromWide(text, std::min<qsizetype>(length, qsizetype(std::size(text)) - 1)).trimmed();
        if (!message.isEmpty()) message += u' ';
        message += recordText;
        outage = outage || isOdbcOutage(sqlState, int(native));
        writeRefused = writeRefused || isOdbcWriteRefusal(sqlState, int(native), recordText);
        lost = lost || sqlState.startsWith(QLatin1StringView("08")) ||
               (native > 0 && connectionLostCode(unsigned(native)));
    }
    if (cancelled && message.isEmpty()) message = QStringLiteral("comando cancelado após o tempo-limite");
    if (message.isEmpty()) message = QStringLiteral("erro do driver ODBC sem mensagem");
    DbError error(message, lost);
    if (outage || cancelled) error.markSourceOutage(waited || cancelled);
    if (writeRefused) error.markWriteRefused();
    return error;
}

void OdbcConnection::open(const QString &connectString, int loginTimeoutSeconds)
{
    close();
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw DbError(QStringLiteral("o gerenciador ODBC não pôde ser iniciado")).markSourceOutage();
    m_env = env;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        DbError error = odbcError(SQL_HANDLE_ENV, env);
        close();
        throw error.markSourceOutage();
    }
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
    SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(60)), 0);
    QElapsedTimer timer;
    timer.start();
    const SQLRETURN rc = SQLDriverConnectW(
        dbc, nullptr, const_cast<SQLWCHAR *>(reinterpret_cast<const SQLWCHAR *>(connectString.utf16())),
        SQLSMALLINT(connectString.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        DbError error = odbcError(SQL_HANDLE_DBC, dbc, timer.elapsed() >= legacywait::waitedMs);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        close();
        // Whatever the reason, no note can be written.
        throw error.markSourceOutage(timer.elapsed() >= legacywait::waitedMs);
    }
    m_dbc = dbc;
    SQLUSMALLINT behaviour = SQL_CB_PRESERVE;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr)))
        m_commitDiscards = behaviour == SQL_CB_DELETE;
    behaviour = SQL_CB_PRESERVE;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_CURSOR_ROLLBACK_BEHAVIOR, &behaviour, sizeof behaviour, nullptr)))
        m_rollbackDiscards = behaviour == SQL_CB_DELETE;
}

void OdbcConnection::close() noexcept
{
    if (m_dbc) {
        rollback();
        SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        m_dbc = nullptr;
    }
    if (m_env) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
        m_env = nullptr;
    }
    m_inTransaction = false;
    m_commitDiscards = m_rollbackDiscards = false;
    m_discards = 0;
    m_quote.clear();
}

bool OdbcConnection::claimsTransactions()
{
    SQLUSMALLINT capable = SQL_TC_NONE;
    if (!SQL_SUCCEEDED(SQLGetInfo(m_dbc, SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr))) return false;
    return capable != SQL_TC_NONE;
}

void OdbcConnection::setAutoCommit(bool on)
{
    const SQLRETURN rc =
        SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) throw odbcError(SQL_HANDLE_DBC, m_dbc).markSourceOutage();
}

void OdbcConnection::begin()
{
    setAutoCommit(false);
    m_inTransaction = true;
}

void OdbcConnection::commit()
{
    QElapsedTimer timer;
    timer.start();
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_COMMIT);
    if (m_commitDiscards) ++m_discards;
    if (!SQL_SUCCEEDED(rc)) {
        DbError error = odbcError(SQL_HANDLE_DBC, m_dbc, timer.elapsed() >= legacywait::waitedMs);
        rollback();
        throw error.markSourceOutage(timer.elapsed() >= legacywait::waitedMs);
    }
    m_inTransaction = false;
    // Committed; but statements after it would run in a transaction that the disconnect takes
    // back. An outage: the connection is closed and the note, found by its number, kept.
    setAutoCommit(true);
}

bool OdbcConnection::rollback() noexcept
{
    if (!m_dbc || !m_inTransaction) return true;
    m_inTransaction = false;
    if (m_rollbackDiscards) ++m_discards;
    bool ok = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK));
    SQLUSMALLINT capable = SQL_TC_NONE;
    SQLGetInfo(m_dbc, SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr);
    if (!ok && capable == SQL_TC_ALL) {
        // The driver believes a transaction open that the source has already undone (SQLite's
        // full disk, a trigger's RAISE(ROLLBACK)): its rollback fails, and so would its
        // disconnect. One begun now lets it end its own. Never where a statement may commit
        // implicitly (SQL_TC_DDL_COMMIT: a MySQL-compatible server's BEGIN commits).
        SQLHSTMT statement = SQL_NULL_HSTMT;
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &statement))) {
            SQLExecDirectW(statement, const_cast<SQLWCHAR *>(reinterpret_cast<const SQLWCHAR *>(u"BEGIN")),
                           5);
            SQLFreeHandle(SQL_HANDLE_STMT, statement);
        }
        ok = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK));
    }
    SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    return ok;
}

QString OdbcConnection::quoted(const QString &name)
{
    if (m_quote.isNull()) {
        SQLWCHAR quote[8] = {};
        SQLSMALLINT length = 0;
        if (SQL_SUCCEEDED(SQLGetInfoW(m_dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length)))
            m_quote = fromWide(quote, length / qsizetype(sizeof(SQLWCHAR))).trimmed();
        if (m_quote.isNull()) m_quote = QStringLiteral("");
    }
    if (m_quote.isEmpty()) return name; // the driver quotes nothing
    QString inner = name;
    inner.replace(m_quote, m_quote + m_quote);
    return m_quote + inner + m_quote;
}

} // namespace prjtray
