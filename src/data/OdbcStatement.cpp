#include "OdbcStatement.h"

#include "DbError.h"
#include "LegacyWaits.h"
#include "OdbcConnection.h"

#include <QElapsedTimer>
#include <cstring>
#include <stdexcept>

#include <sql.h>
#include <sqlext.h>

namespace prjtray {

namespace {

// A value of fixed size, copied into the parameter's own buffer.
template <typename T>
void setFixed(auto &v, short cType, short sqlType, unsigned long columnSize, const T &value)
{
    v.cType = cType;
    v.sqlType = sqlType;
    v.columnSize = columnSize;
    v.buffer.assign(reinterpret_cast<const char *>(&value),
                    reinterpret_cast<const char *>(&value) + sizeof value);
    v.indicator = 0;
}

bool isNameStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isNamePart(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

} // namespace

QString positionalMarkers(const QString &sql, QStringList &names)
{
    QString out;
    out.reserve(sql.size());
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (!quote.isNull()) {
            out += c;
            if (c == quote) quote = QChar();
        } else if (c == u'\'' || c == u'"' || c == u'`') {
            quote = c;
            out += c;
        } else if (c == u':' && i + 1 < sql.size() && isNameStart(sql[i + 1])) {
            qsizetype end = i + 1;
            while (end < sql.size() && isNamePart(sql[end])) ++end;
            names << sql.mid(i + 1, end - i - 1);
            out += u'?';
            i = end - 1;
        } else {
            out += c;
        }
    }
    return out;
}

OdbcStatement::OdbcStatement(OdbcConnection &connection, const QString &sql, std::chrono::milliseconds limit)
    : m_connection(connection)
    , m_limit(limit)
{
    m_text = positionalMarkers(sql, m_names);
    m_values.resize(size_t(m_names.size()));
    SQLHSTMT statement = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection.handle(), &statement)))
        throw odbcError(SQL_HANDLE_DBC, connection.handle());
    m_statement = statement;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999)).count();
    // SQL_SUCCESS_WITH_INFO is the driver's "Option value changed": it did not take it.
    m_driverTimesOut =
        SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max<qint64>(1, seconds))),
                       0) == SQL_SUCCESS;
    try {
        prepare();
    } catch (...) {
        SQLFreeHandle(SQL_HANDLE_STMT, m_statement);
        m_statement = nullptr;
        throw;
    }
}

void OdbcStatement::prepare()
{
    QElapsedTimer timer;
    timer.start();
    // A server prepares too, and may wait there for a table another program holds.
    m_connection.watchdog().arm(m_statement, m_limit);
    const SQLRETURN prepared =
        SQLPrepareW(m_statement, const_cast<SQLWCHAR *>(reinterpret_cast<const SQLWCHAR *>(m_text.utf16())),
                    SQLINTEGER(m_text.size()));
    const bool cancelled = m_connection.watchdog().disarm();
    if (!SQL_SUCCEEDED(prepared) || cancelled) {
        DbError error =
            odbcError(SQL_HANDLE_STMT, m_statement, timer.elapsed() >= legacywait::waitedMs, cancelled);
        // Some drivers (SQLite's) compile at prepare and wait for a lock there.
        if (timer.elapsed() >= legacywait::busyTimeoutMs) error.markSourceOutage(true);
        throw error;
    }
    m_preparedAt = m_connection.discardedStatements();
}

OdbcStatement::~OdbcStatement()
{
    if (m_statement) SQLFreeHandle(SQL_HANDLE_STMT, m_statement);
}

void OdbcStatement::bind(const QString &name, const QVariant &value)
{
    bool found = false;
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        if (m_names[i].compare(name.startsWith(u':') ? name.mid(1) : name, Qt::CaseInsensitive) != 0)
            continue;
        found = true;
        Value &v = m_values[size_t(i)];
        switch (value.metaType().id()) {
        case QMetaType::Int:
            setFixed(v, SQL_C_SLONG, SQL_INTEGER, 10, SQLINTEGER(value.toInt()));
            break;
        case QMetaType::Double:
            setFixed(v, SQL_C_DOUBLE, SQL_DOUBLE, 15, value.toDouble());
            break;
        case QMetaType::QDate: {
            const QDate date = value.toDate();
            setFixed(v, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10,
                     SQL_DATE_STRUCT{SQLSMALLINT(date.year()), SQLUSMALLINT(date.month()),
                                     SQLUSMALLINT(date.day())});
            if (!date.isValid()) v.indicator = SQL_NULL_DATA;
            break;
        }
        case QMetaType::QString: {
            const QString text = value.toString();
            const auto bytes = size_t(text.size()) * sizeof(SQLWCHAR);
            v.cType = SQL_C_WCHAR;
            v.sqlType = SQL_WVARCHAR;
            v.columnSize = std::max<unsigned long>(1, static_cast<unsigned long>(text.size()));
            // One spare character: some drivers read a buffer of zero bytes as no buffer.
            v.buffer.assign(bytes + sizeof(SQLWCHAR), 0);
            if (bytes) std::memcpy(v.buffer.data(), text.utf16(), bytes);
            v.indicator = static_cast<long long>(bytes); // exactly its characters, no terminator
            break;
        }
        default:
            throw std::invalid_argument("OdbcStatement: unsupported parameter type");
        }
    }
    if (!found) throw std::invalid_argument("OdbcStatement: no parameter " + name.toStdString());
}

void OdbcStatement::execute()
{
    closeCursor();
    if (m_preparedAt != m_connection.discardedStatements()) prepare(); // the driver dropped it
    for (size_t i = 0; i < m_values.size(); ++i) {
        Value &v = m_values[i];
        if (v.cType == 0) throw std::invalid_argument("OdbcStatement: parameter not bound");
        static_assert(sizeof(SQLLEN) == sizeof(long long));
        const SQLRETURN rc = SQLBindParameter(
            m_statement, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, v.cType, v.sqlType, v.columnSize, 0,
            v.buffer.data(), SQLLEN(v.buffer.size()), reinterpret_cast<SQLLEN *>(&v.indicator));
        if (!SQL_SUCCEEDED(rc)) throw odbcError(SQL_HANDLE_STMT, m_statement);
    }
    QElapsedTimer timer;
    timer.start();
    StatementWatchdog &watchdog = m_connection.watchdog();
    watchdog.arm(m_statement, m_limit);
    const SQLRETURN rc = SQLExecute(m_statement);
    const bool cancelled = watchdog.disarm();
    // A cancel that came just as the statement ended has closed it all the same.
    if ((SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) && !cancelled) return;
    DbError error =
        odbcError(SQL_HANDLE_STMT, m_statement, timer.elapsed() >= legacywait::waitedMs, cancelled);
    // One that used up a lock's whole wait is a time-out, whatever the driver calls it.
    if (timer.elapsed() >= legacywait::busyTimeoutMs) error.markSourceOutage(true);
    closeCursor();
    throw error;
}

QList<QStringList> OdbcStatement::rows()
{
    QList<QStringList> result;
    SQLSMALLINT columns = 0;
    SQLNumResultCols(m_statement, &columns);
    for (;;) {
        const SQLRETURN rc = SQLFetch(m_statement);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            DbError error = odbcError(SQL_HANDLE_STMT, m_statement);
            closeCursor();
            throw error;
        }
        QStringList row;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            QString value;
            SQLWCHAR chunk[256];
            SQLLEN length = 0;
            for (;;) {
                const SQLRETURN got = SQLGetData(m_statement, c, SQL_C_WCHAR, chunk, sizeof chunk, &length);
                if (got == SQL_NO_DATA) break;
                if (!SQL_SUCCEEDED(got)) {
                    DbError error = odbcError(SQL_HANDLE_STMT, m_statement);
                    closeCursor();
                    throw error;
                }
                if (length == SQL_NULL_DATA) break;
                const qsizetype room = qsizetype(std::size(chunk)) - 1;
                const qsizetype chars = length == SQL_NO_TOTAL
                                            ? room
                                            : std::min<qsizetype>(room, length / qsizetype(sizeof(SQLWCHAR)));
                if (value.isNull()) value = QStringLiteral("");
                value += QString::fromUtf16(reinterpret_cast<const char16_t *>(chunk), chars);
                if (got == SQL_SUCCESS) break;
            }
            row << value;
        }
        result << row;
    }
    closeCursor();
    return result;
}

QStringList OdbcStatement::columnNames()
{
    QStringList names;
    SQLSMALLINT columns = 0;
    SQLNumResultCols(m_statement, &columns);
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT length = 0;
        SQLDescribeColW(m_statement, c, name, SQLSMALLINT(std::size(name)), &length, nullptr, nullptr,
                        nullptr, nullptr);
        names << QString::fromUtf16(reinterpret_cast<const char16_t *>(name),
                                    std::min<qsizetype>(length, qsizetype(std::size(name)) - 1));
    }
    return names;
}

void OdbcStatement::closeCursor() noexcept { SQLFreeStmt(m_statement, SQL_CLOSE); }

} // namespace prjtray
