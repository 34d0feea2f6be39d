#include "TableDataset.h"

#include "DbError.h"

#include <QSqlDatabase>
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

QSqlQuery &TableDataset::prepared(const QString &sql)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) return *it;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    if (!query.prepare(sql)) throw DbError(query.lastError());
    return *m_statements.insert(sql, std::move(query));
}

void TableDataset::bindAndRun(QSqlQuery &query, const QList<FieldValue> &values, const QVariant *id)
{
    int i = 0;
    for (const FieldValue &v : values) {
        const FieldDef *def = findField(m_fields, v.field);
        if (def->kind == FieldKind::Text || def->kind == FieldKind::Memo)
            query.bindValue(i++, fieldText(*def, v.value.toString()));
        else
            query.bindValue(i++, v.value);
    }
    if (id) query.bindValue(i, *id);
    const bool ok = query.exec();
    const QSqlError error = query.lastError();
    query.finish();
    if (!ok) throw DbError(error);
}

void TableDataset::insert(const QList<FieldValue> &values)
{
    QStringList columns;
    QStringList marks;
    for (const FieldValue &v : values) {
        const FieldDef *def = findField(m_fields, v.field);
        if (!def) throw DbError(QStringLiteral("%1: Field '%2' not found").arg(m_table, v.field));
        columns << u'`' + QLatin1StringView(def->name) + u'`';
        marks << QStringLiteral("?");
    }
    const QString sql = QStringLiteral("INSERT INTO `%1` (%2) VALUES (%3)")
                            .arg(m_table, columns.join(u", "), marks.join(u", "));
    bindAndRun(prepared(sql), values, nullptr);
}

void TableDataset::update(qint64 id, const QList<FieldValue> &values)
{
    QStringList sets;
    for (const FieldValue &v : values) {
        const FieldDef *def = findField(m_fields, v.field);
        if (!def) throw DbError(QStringLiteral("%1: Field '%2' not found").arg(m_table, v.field));
        sets << u'`' + QLatin1StringView(def->name) + QStringLiteral("` = ?");
    }
    const QString sql =
        QStringLiteral("UPDATE `%1` SET %2 WHERE `%3` = ?").arg(m_table, sets.join(u", "), m_idField);
    const QVariant idValue(id);
    bindAndRun(prepared(sql), values, &idValue);
}

} // namespace prjtray

namespace prjtray {

QString TableDataset::storedKey(const QString &keyField, const QString &key) const
{
    const FieldDef *def = findField(m_fields, keyField);
    return def ? fieldText(*def, key) : key;
}

QList<TableDataset::Candidate> TableDataset::candidates(const QString &keyField, const QString &key)
{
    QSqlQuery &query = prepared(
        QStringLiteral("SELECT `%1`, `%2` FROM `%3` WHERE `%2` = ?").arg(m_idField, keyField, m_table));
    query.bindValue(0, storedKey(keyField, key));
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        query.finish();
        throw DbError(error);
    }
    QList<Candidate> rows;
    while (query.next()) rows.append({query.value(0).toLongLong(), query.value(1).toString()});
    query.finish();
    return rows;
}

int TableDataset::deleteByKey(const QString &keyField, const QString &key)
{
    QSqlQuery &query = prepared(QStringLiteral("DELETE FROM `%1` WHERE `%2` = ?").arg(m_table, keyField));
    query.bindValue(0, storedKey(keyField, key));
    const bool ok = query.exec();
    const QSqlError error = query.lastError();
    const int rows = query.numRowsAffected();
    query.finish();
    if (!ok) throw DbError(error);
    return rows;
}

} // namespace prjtray
