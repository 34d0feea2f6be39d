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

MariaStatement &TableDataset::prepared(const QString &sql)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) return *it->second;
    auto statement = std::make_unique<MariaStatement>(QSqlDatabase::database(m_connectionName, false), sql);
    return *m_statements.emplace(sql, std::move(statement)).first->second;
}

QVariantList TableDataset::parameters(const QList<FieldValue> &values) const
{
    QVariantList params;
    params.reserve(values.size() + 1);
    for (const FieldValue &v : values) {
        const FieldDef *def = findField(m_fields, v.field);
        if (!def) throw DbError(QStringLiteral("%1: Field '%2' not found").arg(m_table, v.field));
        if (def->kind == FieldKind::Text || def->kind == FieldKind::Memo)
            params << fieldText(*def, v.value.toString());
        else
            params << v.value;
    }
    return params;
}

namespace {

QString columnList(const QList<FieldValue> &values, const char *separator, const char *suffix)
{
    QString list;
    for (const FieldValue &v : values) {
        if (!list.isEmpty()) list += QLatin1StringView(separator);
        list += u'`' + v.field + u'`' + QLatin1StringView(suffix);
    }
    return list;
}

} // namespace

void TableDataset::insert(const QList<FieldValue> &values)
{
    const QVariantList params = parameters(values);
    QString marks = QStringLiteral("?");
    for (qsizetype i = 1; i < values.size(); ++i) marks += QStringLiteral(", ?");
    prepared(
        QStringLiteral("INSERT INTO `%1` (%2) VALUES (%3)").arg(m_table, columnList(values, ", ", ""), marks))
        .execute(params);
}

void TableDataset::update(qint64 id, const QList<FieldValue> &values)
{
    QVariantList params = parameters(values);
    params << id;
    prepared(QStringLiteral("UPDATE `%1` SET %2 WHERE `%3` = ?")
                 .arg(m_table, columnList(values, ", ", " = ?"), m_idField))
        .execute(params);
}

QString TableDataset::storedKey(const QString &keyField, const QString &key) const
{
    const FieldDef *def = findField(m_fields, keyField);
    return def ? fieldText(*def, key) : key;
}

QList<TableDataset::Candidate> TableDataset::candidates(const QString &keyField, const QString &key)
{
    MariaStatement &statement = prepared(
        QStringLiteral("SELECT `%1`, `%2` FROM `%3` WHERE `%2` = ?").arg(m_idField, keyField, m_table));
    QList<Candidate> rows;
    for (const QStringList &row : statement.execute({storedKey(keyField, key)}))
        rows.append({row.value(0).toLongLong(), row.value(1)});
    return rows;
}

int TableDataset::deleteByKey(const QString &keyField, const QString &key)
{
    MariaStatement &statement =
        prepared(QStringLiteral("DELETE FROM `%1` WHERE `%2` = ?").arg(m_table, keyField));
    statement.execute({storedKey(keyField, key)});
    return int(statement.affectedRows());
}

} // namespace prjtray
