/*
 * Prepares one SQL statement on the server and runs it as often as needed with typed parameters,
 * giving any rows back as text. The constructor takes the raw client handle, prepares the text and
 * notes how many columns come back. Each execution then fills the parameter binds, sends them,
 * points the result binds at the column buffers and reads rows until none is left. The binds hold
 * raw addresses into buffers that live between executions, so the order is fixed: size the
 * buffers, fill them, take the addresses, then call the library.
 */
#include "MariaStatement.h"

#include "DbError.h"

#include <QDateTime>
#include <QSqlDriver>

#include <cstring>
#include <mysql.h>
#include <vector>

namespace prjtray {

// Element i of each vector belongs to parameter i or to result column i. The library reads and
// writes through addresses into these vectors, so none may be resized between the bind calls and
// the end of the execute or fetch that uses them.
struct MariaStatement::Buffers {
    std::vector<MYSQL_BIND> binds;
    std::vector<unsigned long> paramLengths;
    std::vector<MYSQL_TIME> times;
    std::vector<long long> integers;
    // Byte offset in `texts` where parameter i starts, or -1 when it is not sent as text.
    std::vector<qsizetype> textAt;
    QByteArray texts; // every text parameter, one after the other
    std::vector<std::vector<char>> columns;
    // The full byte length of each fetched value, which can exceed its buffer; that is how a cut
    // value is recognised.
    std::vector<unsigned long> lengths;
    std::vector<char> nulls; // my_bool
    std::vector<MYSQL_BIND> results;
};

namespace {

// UTF-16 to UTF-8 at the end of `out`, with no text of its own in between; a lone surrogate
// becomes U+FFFD, as Qt's own conversion makes it.
void appendUtf8(QByteArray &out, const QString &text)
{
    const qsizetype start = out.size();
    // Three bytes per UTF-16 unit is the worst case: a surrogate pair needs four bytes but counts
    // as two units. "é€" reserves 6 bytes and uses 2 + 3 = 5; the last resize cuts the rest.
    out.resize(start + text.size() * 3);
    char *dst = out.data() + start;
    const char16_t *src = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = src + text.size();
    while (src < end) {
        char32_t c = *src++;
        if (c < 0x80) {
            *dst++ = char(c);
            continue;
        }
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A high surrogate without its partner
        // is replaced alone; the unit after it is left for the next pass.
        if (c >= 0xD800 && c < 0xE000) {
            if (c < 0xDC00 && src < end && *src >= 0xDC00 && *src < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (*src++ - 0xDC00);
            else
                c = 0xFFFD;
        }
        // The branches write all but the last byte, which has the same form in each. U+20AC
        // becomes E2 82 here, then AC below.
        if (c < 0x800) {
            *dst++ = char(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *dst++ = char(0xE0 | (c >> 12));
            *dst++ = char(0x80 | ((c >> 6) & 0x3F));
        } else {
            *dst++ = char(0xF0 | (c >> 18));
            *dst++ = char(0x80 | ((c >> 12) & 0x3F));
            *dst++ = char(0x80 | ((c >> 6) & 0x3F));
        }
        *dst++ = char(0x80 | (c & 0x3F));
    }
    out.resize(dst - out.constData());
}

MYSQL *handleOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Qt 5 names the type "MYSQL*"; Qt 6 by the struct behind the typedef.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "MYSQL*") != 0 && qstrcmp(handle.typeName(), "st_mysql*") != 0))
        return nullptr;
    // The variant stores the pointer itself, so its data is the address of a MYSQL*. The handle
    // still belongs to the Qt driver and must not be closed here.
    return *static_cast<MYSQL *const *>(handle.constData());
}

} // namespace

bool MariaStatement::usable(const QSqlDatabase &db) { return db.isOpen() && handleOf(db) != nullptr; }

std::optional<bool> MariaStatement::inTransaction(const QSqlDatabase &db)
{
    MYSQL *mysql = db.isOpen() ? handleOf(db) : nullptr;
    unsigned int status = 0;
    // The status word is the one the client library already keeps, so asking costs no round trip.
    // An empty result means unknown, which differs from false.
    if (!mysql || mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
        return std::nullopt;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
}

MariaStatement::MariaStatement(const QSqlDatabase &db, const QString &sql)
    : MariaStatement(handleOf(db), sql)
{
}

MariaStatement::MariaStatement(MYSQL *mysql, const QString &sql)
    : m_mysql(mysql)
    , m_b(std::make_unique<Buffers>())
{
    // A database of another driver arrives here as a null handle from the delegating constructor.
    if (!m_mysql) throw DbError(QStringLiteral("conexão não é MySQL ou está fechada"));
    m_stmt = mysql_stmt_init(m_mysql);
    if (!m_stmt)
        throw DbError(QString::fromUtf8(mysql_error(m_mysql)), connectionLostCode(mysql_errno(m_mysql)));
    const QByteArray text = sql.toUtf8();
    if (mysql_stmt_prepare(m_stmt, text.constData(), static_cast<unsigned long>(text.size())) != 0) {
        // No destructor runs for a constructor that throws: the handle is closed here, or a
        // statement refused once a minute for months would keep one handle each time.
        const DbError refused(QString::fromUtf8(mysql_stmt_error(m_stmt)),
                              connectionLostCode(mysql_stmt_errno(m_stmt)));
        // The message and code were copied into `refused` first, because they live in the handle
        // being closed.
        mysql_stmt_close(m_stmt);
        m_stmt = nullptr;
        throw refused;
    }
    // Zero for a statement without a result set; execute() then returns before it touches the
    // result buffers.
    m_columns = mysql_stmt_field_count(m_stmt);
}

MariaStatement::~MariaStatement()
{
    if (m_stmt) mysql_stmt_close(m_stmt);
}

void MariaStatement::fail() const
{
    throw DbError(QString::fromUtf8(mysql_stmt_error(m_stmt)), connectionLostCode(mysql_stmt_errno(m_stmt)));
}

qint64 MariaStatement::affectedRows() const { return static_cast<qint64>(mysql_stmt_affected_rows(m_stmt)); }

QList<QStringList> MariaStatement::execute(const QVariantList &params)
{
    Buffers &b = *m_b;
    const size_t n = static_cast<size_t>(params.size());
    // `params` must hold one value for each placeholder, in order. All four vectors get their size
    // before the loop, since the binds take addresses of their elements and a later growth would
    // leave those dangling.
    b.binds.resize(n);
    b.paramLengths.resize(n);
    b.times.resize(n);
    b.integers.resize(n);
    // Kept for the next execution, unless one long text (a memo) made it large.
    if (b.texts.capacity() > 256 * 1024)
        b.texts = QByteArray();
    else
        b.texts.resize(0);
    std::vector<qsizetype> &textAt = b.textAt;
    textAt.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const QVariant &value = params[qsizetype(i)];
        MYSQL_BIND &bind = b.binds[i];
        // The binds still hold the previous execution's addresses and lengths, which must not leak
        // into a parameter of another type.
        std::memset(&bind, 0, sizeof bind);
        const int type = value.metaType().id();
        // A null QString is kept out of this branch and reaches the text one, where it adds no
        // bytes and gets length 0.
        if (!value.isValid() || (value.isNull() && type != QMetaType::QString)) {
            bind.buffer_type = MYSQL_TYPE_NULL;
        } else if (type == QMetaType::QDate || type == QMetaType::QDateTime) {
            // A date is midnight of that day as written, never through the local time zone:
            // where a clock change falls at midnight that hour does not exist locally.
            const QDate day = type == QMetaType::QDate ? value.toDate() : value.toDateTime().date();
            const QTime time = type == QMetaType::QDate ? QTime(0, 0) : value.toDateTime().time();
            MYSQL_TIME &t = b.times[i];
            std::memset(&t, 0, sizeof t);
            t.year = unsigned(day.year());
            t.month = unsigned(day.month());
            t.day = unsigned(day.day());
            t.hour = unsigned(time.hour());
            t.minute = unsigned(time.minute());
            // The fraction stays zero: 10:15:30.750 is sent as 10:15:30.
            t.second = unsigned(time.second());
            t.time_type = MYSQL_TIMESTAMP_DATETIME;
            bind.buffer_type = MYSQL_TYPE_DATETIME;
            bind.buffer = &t;
        } else if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt) {
            // All three types fit a signed 64-bit integer. Unsigned 64-bit values and doubles are
            // not in this list and travel as text.
            b.integers[i] = value.toLongLong();
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &b.integers[i];
        } else {
            // An offset, because a later append may move the buffer. "AB" followed by "é" gives
            // offsets 0 and 2, lengths 2 and 2.
            textAt[i] = b.texts.size();
            if (type == QMetaType::QString)
                appendUtf8(b.texts, *static_cast<const QString *>(value.constData()));
            else
                appendUtf8(b.texts, value.toString());
            b.paramLengths[i] = static_cast<unsigned long>(b.texts.size() - textAt[i]);
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer_length = b.paramLengths[i];
            bind.length = &b.paramLengths[i];
        }
    }
    // The texts share one buffer; pointed into once it has stopped growing.
    for (size_t i = 0; i < n; ++i)
        if (textAt[i] >= 0) b.binds[i].buffer = b.texts.data() + textAt[i];
    // Bound again at every execution, as `texts` may have moved since the last one.
    if (n > 0 && mysql_stmt_bind_param(m_stmt, b.binds.data()) != 0) fail();
    if (mysql_stmt_execute(m_stmt) != 0) fail();

    QList<QStringList> rows;
    if (m_columns == 0) return rows;
    // True only on the first execution that returns columns; the count is fixed at prepare, so
    // later ones reuse the 256-byte buffers.
    if (b.columns.size() != m_columns) {
        b.columns.assign(m_columns, std::vector<char>(256));
        b.lengths.assign(m_columns, 0);
        b.nulls.assign(m_columns, 0);
        b.results.assign(m_columns, MYSQL_BIND{});
    }
    static_assert(sizeof(my_bool) == sizeof(char));
    my_bool *nulls = reinterpret_cast<my_bool *>(b.nulls.data());
    for (unsigned i = 0; i < m_columns; ++i) {
        MYSQL_BIND &r = b.results[i];
        std::memset(&r, 0, sizeof r);
        r.buffer_type = MYSQL_TYPE_STRING;
        r.buffer = b.columns[i].data();
        r.buffer_length = b.columns[i].size();
        r.length = &b.lengths[i];
        r.is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(m_stmt, b.results.data()) != 0) {
        mysql_stmt_free_result(m_stmt);
        fail();
    }
    // Rows are read as they arrive, not stored first: every row is read here before anything
    // else is sent on the connection.
    for (;;) {
        const int status = mysql_stmt_fetch(m_stmt);
        if (status == MYSQL_NO_DATA) break;
        if (status == 1) {
            // Copied before the result is freed, which may reset the statement's error.
            const unsigned code = mysql_stmt_errno(m_stmt);
            const QString message = QString::fromUtf8(mysql_stmt_error(m_stmt));
            mysql_stmt_free_result(m_stmt);
            throw DbError(message, connectionLostCode(code));
        }
        QStringList row;
        row.reserve(m_columns);
        for (unsigned i = 0; i < m_columns; ++i) {
            // The truncated status speaks for the whole row, so the length tells which column was
            // cut. With a 10-byte name and a 300-byte memo, only the memo is fetched again. A
            // value of exactly 256 bytes fits, since no terminator is needed.
            if (status == MYSQL_DATA_TRUNCATED && b.lengths[i] > b.columns[i].size()) {
                // A value longer than the buffer: fetch it whole.
                std::vector<char> whole(b.lengths[i]);
                MYSQL_BIND column;
                std::memset(&column, 0, sizeof column);
                column.buffer_type = MYSQL_TYPE_STRING;
                column.buffer = whole.data();
                column.buffer_length = whole.size();
                // Reads from the current row, starting at byte 0, so it must come before the next
                // mysql_stmt_fetch.
                mysql_stmt_fetch_column(m_stmt, &column, i, 0);
                row << QString::fromUtf8(whole.data(), qsizetype(whole.size()));
            } else {
                // SQL NULL becomes a null QString, while an empty text becomes an empty one that
                // is not null.
                row << (nulls[i] ? QString()
                                 : QString::fromUtf8(b.columns[i].data(), qsizetype(b.lengths[i])));
            }
        }
        rows << row;
    }
    mysql_stmt_free_result(m_stmt);
    return rows;
}

} // namespace prjtray
