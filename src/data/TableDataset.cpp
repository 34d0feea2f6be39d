#include "TableDataset.h"

#include "DbError.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <utility>

namespace prjtray {

TableDataset::TableDataset(QString connectionName, QString table, std::span<const FieldDef> fields,
                           QString idField)
    : m_connectionName(std::move(connectionName))
    , m_table(std::move(table))
    , m_fields(fields)
    , m_idField(std::move(idField))
{
}

void TableDataset::requireDeclaredFields(const QString &dataset)
{
    if (m_fieldsChecked) return;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.exec(QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(m_table)))
        throw DbError(query.lastError());
    requireFields(query.record(), m_fields, dataset);
    m_plainCollationColumns.clear();
    QSqlQuery collations(QSqlDatabase::database(m_connectionName, false));
    if (collations.exec(QStringLiteral("SELECT COLUMN_NAME, COLLATION_NAME FROM information_schema.COLUMNS "
                                       "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '%1'")
                            .arg(m_table))) {
        while (collations.next())
            if (plainCollation(collations.value(1).toString()))
                m_plainCollationColumns.insert(collations.value(0).toString().toUpper());
    }
    m_fieldsChecked = true;
}

MariaStatement &TableDataset::prepared(const QString &sql)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) return *it->second;
    auto statement = std::make_unique<MariaStatement>(QSqlDatabase::database(m_connectionName, false), sql);
    return *m_statements.emplace(sql, std::move(statement)).first->second;
}

TableDataset::Shape &TableDataset::shape(QList<Shape> &shapes, const QList<FieldValue> &values, bool update)
{
    // Found by comparing field names: no statement text is built for a line once its shape is known.
    for (Shape &s : shapes) {
        if (s.fields.size() != values.size()) continue;
        bool same = true;
        for (qsizetype i = 0; same && i < values.size(); ++i) same = s.fields[i] == values[i].field;
        if (same) return s;
    }
    Shape s;
    QString columns;
    QString marks;
    for (const FieldValue &v : values) {
        const FieldDef *def = findField(m_fields, v.field);
        if (!def) throw DbError(QStringLiteral("%1: Field '%2' not found").arg(m_table, v.field));
        s.fields << v.field;
        s.defs << def;
        if (!columns.isEmpty()) {
            columns += QStringLiteral(", ");
            marks += QStringLiteral(", ");
        }
        columns +=
            u'`' + QLatin1StringView(def->name) + (update ? QStringLiteral("` = ?") : QStringLiteral("`"));
        marks += u'?';
    }
    const QString sql =
        update ? QStringLiteral("UPDATE `%1` SET %2 WHERE `%3` = ?").arg(m_table, columns, m_idField)
               : QStringLiteral("INSERT INTO `%1` (%2) VALUES (%3)").arg(m_table, columns, marks);
    s.statement = &prepared(sql);
    shapes.append(std::move(s));
    return shapes.last();
}

QVariantList TableDataset::parameters(const Shape &shape, const QList<FieldValue> &values)
{
    QVariantList params;
    params.reserve(values.size() + 1);
    for (qsizetype i = 0; i < values.size(); ++i) {
        const FieldDef *def = shape.defs[i];
        if (def->kind == FieldKind::Text || def->kind == FieldKind::Memo)
            params << fieldText(*def, values[i].value.toString());
        else
            params << values[i].value;
    }
    return params;
}

namespace {

// A key as every collation compares it at the least: ASCII letters without regard to case,
// blanks at either end dropped. Nothing for a key with any other character: accents, other
// alphabets and control characters (which some collations ignore) may make it equal to keys
// that look quite different.
std::optional<QString> folded(const QString &key)
{
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7E) return std::nullopt;
        out += (u >= 'A' && u <= 'Z') ? QChar(u + ('a' - 'A')) : c;
    }
    return out.trimmed();
}

} // namespace

bool TableDataset::plainCollation(const QString &collation)
{
    // A language's rules may make different letters one (v and w, cs and ccs): only the
    // general rules are taken, and the server's default for latin1.
    if (collation == u"latin1_swedish_ci" || collation == u"latin1_swedish_nopad_ci") return true;
    static const QSet<QString> general = {"general", "unicode", "520", "uca1400", "0900", "bin",     "nopad",
                                          "ai",      "as",      "ci",  "cs",      "ks",   "mysql500"};
    const QStringList parts = collation.split(u'_');
    if (parts.size() < 2) return false;
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (!general.contains(parts[i])) return false;
    return true;
}

void TableDataset::setSideConnection(MariaSideConnection *side)
{
    m_side = side;
    noReadAhead();
    batchCommitted();
}

void TableDataset::readAhead(const QString &keyField, const QString &key)
{
    m_next.reset();
    if (!m_side || !m_side->usable() || !m_plainCollationColumns.contains(keyField.toUpper())) return;
    const QString stored = storedKey(keyField, key);
    QByteArray query = m_side->withText(candidatesSql(keyField).toUtf8(), stored);
    if (!query.isEmpty()) m_next = ReadAhead{keyField, stored, std::move(query), {}};
}

bool TableDataset::mayBeWritten(const QString &storedKey) const
{
    if (m_unknownKeyWritten) return true;
    const std::optional<QString> key = folded(storedKey);
    return !key || m_keysWritten.contains(*key);
}

std::optional<QString> TableDataset::keyIn(const QList<FieldValue> &values) const
{
    for (const FieldValue &v : values)
        if (v.field == m_keyField) return storedKey(m_keyField, v.value.toString());
    return std::nullopt;
}

void TableDataset::write(MariaStatement &statement, const QVariantList &params,
                         const std::optional<QString> &key)
{
    m_read.reset();
    std::optional<ReadAhead> next = std::exchange(m_next, std::nullopt);
    if (!m_side) {
        statement.execute(params);
        return;
    }
    // Noted before the next look-up goes out: running beside this write, it cannot see it.
    const std::optional<QString> written = key ? folded(*key) : std::nullopt;
    if (written)
        m_keysWritten.insert(*written);
    else
        m_unknownKeyWritten = true;
    const bool sent = next && m_side->send(next->query);
    try {
        statement.execute(params);
    } catch (...) {
        if (sent) m_side->receive(); // nothing may stay unread on it
        throw;
    }
    if (!sent) return;
    std::optional<QList<QStringList>> rows = m_side->receive();
    if (!rows || mayBeWritten(next->key)) return; // looked up on the main connection instead
    next->rows = std::move(*rows);
    m_read = std::move(next);
}

void TableDataset::insert(const QList<FieldValue> &values)
{
    const Shape &s = shape(m_inserts, values, false);
    write(*s.statement, parameters(s, values), keyIn(values));
}

void TableDataset::update(qint64 id, const QList<FieldValue> &values)
{
    const Shape &s = shape(m_updates, values, true);
    QVariantList params = parameters(s, values);
    params << id;
    write(*s.statement, params, keyIn(values));
}

QString TableDataset::storedKey(const QString &keyField, const QString &key) const
{
    const FieldDef *def = findField(m_fields, keyField);
    return def ? fieldText(*def, key) : key;
}

QString TableDataset::candidatesSql(const QString &keyField) const
{
    return QStringLiteral("SELECT `%1`, `%2` FROM `%3` WHERE `%2` = ?").arg(m_idField, keyField, m_table);
}

QList<TableDataset::Candidate> TableDataset::candidates(const QString &keyField, const QString &key)
{
    const QString stored = storedKey(keyField, key);
    m_keyField = keyField;
    QList<QStringList> found;
    if (const std::optional<ReadAhead> read = std::exchange(m_read, std::nullopt);
        read && read->keyField == keyField && read->key == stored) {
        found = read->rows;
    } else {
        MariaStatement *&cached = m_candidatesByKey[keyField];
        if (!cached) cached = &prepared(candidatesSql(keyField));
        found = cached->execute({stored});
    }
    QList<Candidate> rows;
    for (const QStringList &row : std::as_const(found))
        rows.append({row.value(0).toLongLong(), row.value(1)});
    return rows;
}

std::optional<qint64> TableDataset::exactMatch(const QList<Candidate> &found, const QString &keyField,
                                               const QString &key) const
{
    const QString stored = storedKey(keyField, key);
    for (const Candidate &c : found)
        if (c.key == stored) return c.id;
    return std::nullopt;
}

int TableDataset::deleteByKey(const QString &keyField, const QString &key)
{
    MariaStatement *&cached = m_deletesByKey[keyField];
    if (!cached) cached = &prepared(QStringLiteral("DELETE FROM `%1` WHERE `%2` = ?").arg(m_table, keyField));
    MariaStatement &statement = *cached;
    const QString stored = storedKey(keyField, key);
    write(statement, {stored}, stored);
    return int(statement.affectedRows());
}

} // namespace prjtray
