#include "MariaStatement.h"

#include "DbError.h"

#include <QDateTime>
#include <QSqlDriver>

#include <cstring>
#include <mysql.h>
#include <vector>

namespace prjtray {

namespace {

MYSQL *handleOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Qt 5 names the type "MYSQL*"; Qt 6 by the struct behind the typedef.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "MYSQL*") != 0 && qstrcmp(handle.typeName(), "st_mysql*") != 0))
        return nullptr;
    return *static_cast<MYSQL *const *>(handle.constData());
}

} // namespace

bool connectionLostCode(unsigned code)
{
    switch (code) {
    case 2002:
    case 2003:
    case 2006:
    case 2013:
    case 2055:
    case 1053:
    case 1927:
    case 4031:
        return true;
    default:
        return false;
    }
}

bool MariaStatement::usable(const QSqlDatabase &db) { return db.isOpen() && handleOf(db) != nullptr; }

MariaStatement::MariaStatement(const QSqlDatabase &db, const QString &sql)
    : MariaStatement(handleOf(db), sql)
{
}

MariaStatement::MariaStatement(MYSQL *mysql, const QString &sql)
    : m_mysql(mysql)
{
    if (!m_mysql) throw DbError(QStringLiteral("conexão não é MySQL ou está fechada"));
    m_stmt = mysql_stmt_init(m_mysql);
    if (!m_stmt)
        throw DbError(QString::fromUtf8(mysql_error(m_mysql)), connectionLostCode(mysql_errno(m_mysql)));
    const QByteArray text = sql.toUtf8();
    if (mysql_stmt_prepare(m_stmt, text.constData(), static_cast<unsigned long>(text.size())) != 0) fail();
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
    const size_t n = static_cast<size_t>(params.size());
    std::vector<MYSQL_BIND> binds(n);
    std::vector<QByteArray> texts(n);
    std::vector<unsigned long> lengths(n);
    std::vector<MYSQL_TIME> times(n);
    std::vector<long long> integers(n);
    for (size_t i = 0; i < n; ++i) {
        const QVariant &value = params[qsizetype(i)];
        MYSQL_BIND &b = binds[i];
        std::memset(&b, 0, sizeof b);
        const int type = value.metaType().id();
        if (!value.isValid() || (value.isNull() && type != QMetaType::QString)) {
            b.buffer_type = MYSQL_TYPE_NULL;
        } else if (type == QMetaType::QDate || type == QMetaType::QDateTime) {
            const QDateTime when =
                type == QMetaType::QDate ? value.toDate().startOfDay() : value.toDateTime();
            MYSQL_TIME &t = times[i];
            std::memset(&t, 0, sizeof t);
            t.year = unsigned(when.date().year());
            t.month = unsigned(when.date().month());
            t.day = unsigned(when.date().day());
            t.hour = unsigned(when.time().hour());
            t.minute = unsigned(when.time().minute());
            t.second = unsigned(when.time().second());
            t.time_type = MYSQL_TIMESTAMP_DATETIME;
            b.buffer_type = MYSQL_TYPE_DATETIME;
            b.buffer = &t;
        } else if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt) {
            integers[i] = value.toLongLong();
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &integers[i];
        } else {
            texts[i] = value.toString().toUtf8();
            lengths[i] = static_cast<unsigned long>(texts[i].size());
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = texts[i].data();
            b.buffer_length = lengths[i];
            b.length = &lengths[i];
        }
    }
    if (n > 0 && mysql_stmt_bind_param(m_stmt, binds.data()) != 0) fail();
    if (mysql_stmt_execute(m_stmt) != 0) fail();

    QList<QStringList> rows;
    if (m_columns == 0) return rows;
    if (mysql_stmt_store_result(m_stmt) != 0) fail();
    if (m_buffers.size() != m_columns) {
        m_buffers.assign(m_columns, std::vector<char>(256));
        m_lengths.assign(m_columns, 0);
        m_nulls.assign(m_columns, 0);
    }
    std::vector<std::vector<char>> &buffers = m_buffers;
    std::vector<unsigned long> &outLengths = m_lengths;
    static_assert(sizeof(my_bool) == sizeof(char));
    my_bool *nulls = reinterpret_cast<my_bool *>(m_nulls.data());
    MYSQL_BIND out[16];
    std::vector<MYSQL_BIND> more;
    MYSQL_BIND *results = out;
    if (m_columns > 16) {
        more.resize(m_columns);
        results = more.data();
    }
    for (unsigned i = 0; i < m_columns; ++i) {
        std::memset(&results[i], 0, sizeof results[i]);
        results[i].buffer_type = MYSQL_TYPE_STRING;
        results[i].buffer = buffers[i].data();
        results[i].buffer_length = buffers[i].size();
        results[i].length = &outLengths[i];
        results[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(m_stmt, results) != 0) fail();
    for (;;) {
        const int status = mysql_stmt_fetch(m_stmt);
        if (status == MYSQL_NO_DATA) break;
        if (status == 1) {
            mysql_stmt_free_result(m_stmt);
            fail();
        }
        QStringList row;
        for (unsigned i = 0; i < m_columns; ++i) {
            if (status == MYSQL_DATA_TRUNCATED && outLengths[i] > buffers[i].size()) {
                // A value longer than the buffer: fetch it whole.
                std::vector<char> whole(outLengths[i]);
                MYSQL_BIND column;
                std::memset(&column, 0, sizeof column);
                column.buffer_type = MYSQL_TYPE_STRING;
                column.buffer = whole.data();
                column.buffer_length = whole.size();
                mysql_stmt_fetch_column(m_stmt, &column, i, 0);
                row << QString::fromUtf8(whole.data(), qsizetype(whole.size()));
            } else {
                row << (nulls[i] ? QString()
                                 : QString::fromUtf8(buffers[i].data(), qsizetype(outLengths[i])));
            }
        }
        rows << row;
    }
    mysql_stmt_free_result(m_stmt);
    return rows;
}

} // namespace prjtray
