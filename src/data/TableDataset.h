#pragma once
// A table of the local database written through its declared fields (TabCliente, TabProduto).
//
// Values are given per field name, in the order the caller sets them; text is cut to the
// field's width and never bound as NULL; a field left out is not written (an insert leaves
// that column to its default). Every value is a bound parameter. Prepared statements are
// kept per column list and dropped by reset(), which the owner calls when the connection
// is closed or lost (a statement must not outlive its connection).

#include "DeclaredFields.h"

#include "MariaStatement.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

namespace prjtray {

struct FieldValue {
    QString field;
    QVariant value; // QString for text fields, QDate/QDateTime for dates
};

class TableDataset {
public:
    TableDataset(QString connectionName, QString table, std::span<const FieldDef> fields, QString idField);

    struct Candidate {
        qint64 id;
        QString key;
    };

    // Throws DbError "<dataset>: Field 'X' not found" unless the table has every declared
    // field: a file is then not applied at all, instead of failing line by line. One look at
    // the table per connection (reset() forgets it).
    void requireDeclaredFields(const QString &dataset);

    // Throws DbError with the database's message; nothing stays pending after a failure.
    void insert(const QList<FieldValue> &values);
    void update(qint64 id, const QList<FieldValue> &values);

    // The rows whose key column the server finds equal to `key` under the column's collation
    // (usually without regard to case, accents or trailing blanks), with their ids, in the
    // server's order: one round trip. Callers pick the exact match themselves.
    QList<Candidate> candidates(const QString &keyField, const QString &key);
    // The id of the first candidate whose key equals `key` exactly as stored (case, accents and
    // trailing blanks included), or nullopt.
    std::optional<qint64> exactMatch(const QList<Candidate> &found, const QString &keyField,
                                     const QString &key) const;
    // Deletes every row whose key column equals `key`; returns the number of rows deleted.
    int deleteByKey(const QString &keyField, const QString &key);

    // The key as a field of this table stores it: cut to the field's width.
    QString storedKey(const QString &keyField, const QString &key) const;

    const QString &table() const { return m_table; }
    const QString &idField() const { return m_idField; }
    std::span<const FieldDef> fields() const { return m_fields; }
    void reset()
    {
        m_inserts.clear();
        m_updates.clear();
        m_candidatesByKey.clear();
        m_deletesByKey.clear();
        m_statements.clear();
        m_fieldsChecked = false;
    }

private:
    // A statement for one list of fields, with their definitions looked up once.
    struct Shape {
        QStringList fields;
        QList<const FieldDef *> defs;
        MariaStatement *statement = nullptr;
    };

    MariaStatement &prepared(const QString &sql);
    Shape &shape(QList<Shape> &shapes, const QList<FieldValue> &values, bool update);
    static QVariantList parameters(const Shape &shape, const QList<FieldValue> &values);

    QString m_connectionName;
    QString m_table;
    std::span<const FieldDef> m_fields;
    QString m_idField;
    std::unordered_map<QString, std::unique_ptr<MariaStatement>> m_statements;
    // By key field: a line's look-up and deletion find their statement without building its text.
    std::unordered_map<QString, MariaStatement *> m_candidatesByKey;
    std::unordered_map<QString, MariaStatement *> m_deletesByKey;
    QList<Shape> m_inserts; // a handful: the date fields are left out when they are not dates
    QList<Shape> m_updates;
    bool m_fieldsChecked = false;
};

} // namespace prjtray
