/*
 * Writes and looks up rows of one table, building each SQL text once and reusing its statement.
 * insert() and update() go through shape(), which finds or builds the statement for a list of
 * fields, and parameters(), which lines the values up with its marks. candidates() and
 * deleteByKey() keep a statement per key field instead. m_statements owns the statements; the
 * shapes and key maps hold bare pointers into it, so they must be emptied together, as reset()
 * does.
 */
#include "TableDataset.h"

#include "DbError.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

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
    // LIMIT 0 returns no rows but still describes the columns, which is all the check needs.
    if (!query.exec(QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(m_table)))
        throw DbError(query.lastError());
    requireFields(query.record(), m_fields, dataset);
    // Set only after the check passed, so a failed one is repeated on the next call.
    m_fieldsChecked = true;
}

MariaStatement &TableDataset::prepared(const QString &sql)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) return *it->second;
    auto statement = std::make_unique<MariaStatement>(QSqlDatabase::database(m_connectionName, false), sql);
    // The unique_ptr keeps the statement's address fixed when the map rehashes, which the pointers
    // held elsewhere rely on.
    return *m_statements.emplace(sql, std::move(statement)).first->second;
}

TableDataset::Shape &TableDataset::shape(QList<Shape> &shapes, const QList<FieldValue> &values, bool update)
{
    // Found by comparing field names: no statement text is built for a line once its shape is known.
    for (Shape &s : shapes) {
        // Order counts as well as names: A, B and B, A are two shapes, since values are bound by
        // position.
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
        // Thrown before anything is stored, so an unknown field leaves no partial shape behind.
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
    // For fields A and B, an update sets "`A` = ?, `B` = ?" and takes the id as third parameter;
    // an insert lists "`A`, `B`" with the marks "?, ?".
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
    // The extra place is for the id that update() appends.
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

void TableDataset::insert(const QList<FieldValue> &values)
{
    const Shape &s = shape(m_inserts, values, false);
    s.statement->execute(parameters(s, values));
}

void TableDataset::update(qint64 id, const QList<FieldValue> &values)
{
    const Shape &s = shape(m_updates, values, true);
    QVariantList params = parameters(s, values);
    // The id goes last because the WHERE mark follows those of the SET list.
    params << id;
    s.statement->execute(params);
}

QString TableDataset::storedKey(const QString &keyField, const QString &key) const
{
    const FieldDef *def = findField(m_fields, keyField);
    return def ? fieldText(*def, key) : key;
}

QList<TableDataset::Candidate> TableDataset::candidates(const QString &keyField, const QString &key)
{
    // A reference to the map's slot, so the assignment below fills the cache. If prepared()
    // throws, the slot stays null and the next call tries again.
    MariaStatement *&cached = m_candidatesByKey[keyField];
    if (!cached)
        cached = &prepared(
            QStringLiteral("SELECT `%1`, `%2` FROM `%3` WHERE `%2` = ?").arg(m_idField, keyField, m_table));
    MariaStatement &statement = *cached;
    QList<Candidate> rows;
    for (const QStringList &row : statement.execute({storedKey(keyField, key)}))
        rows.append({row.value(0).toLongLong(), row.value(1)});
    return rows;
}

std::optional<qint64> TableDataset::exactMatch(const QList<Candidate> &found, const QString &keyField,
                                               const QString &key) const
{
    // The key is cut as the column stores it before comparing; otherwise an overlong key would
    // never match its own row.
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
    statement.execute({storedKey(keyField, key)});
    return int(statement.affectedRows());
}

} // namespace prjtray
