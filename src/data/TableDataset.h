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
#include <QSet>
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

    // Look-ahead, for the import: while a line's write runs, the next line's look-up runs on
    // `side`, so that a line costs one wait for the server instead of two. The side connection
    // does not see the writes of the open transaction: a look-up read there is used only when
    // no key written since the last commit may be the same key for the server (same letters
    // whatever their case, blanks at the ends aside; any other character counts as possibly
    // the same), and only for a key column of text under a collation without a language's
    // rules. nullptr stops it.
    void setSideConnection(MariaSideConnection *side);
    // Said before each line: the key the line after it will look up.
    void readAhead(const QString &keyField, const QString &key);
    void noReadAhead()
    {
        m_next.reset();
        m_read.reset();
    }
    // The open transaction was committed: its keys are seen by the side connection now.
    void batchCommitted()
    {
        m_keysWritten.clear();
        m_unknownKeyWritten = false;
    }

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
        noReadAhead();
        batchCommitted();
    }

private:
    // A statement for one list of fields, with their definitions looked up once.
    struct Shape {
        QStringList fields;
        QList<const FieldDef *> defs;
        MariaStatement *statement = nullptr;
    };

    MariaStatement &prepared(const QString &sql);
    QString candidatesSql(const QString &keyField) const;
    // Executes a write that stores or removes `key` (nothing: unknown), with the next line's
    // look-up beside it when one is said.
    void write(MariaStatement &statement, const QVariantList &params, const std::optional<QString> &key);
    std::optional<QString> keyIn(const QList<FieldValue> &values) const;
    bool mayBeWritten(const QString &storedKey) const;

public:
    // Whether `collation` compares printable ASCII text as the same only when it differs in
    // the case of its letters or in blanks at its end (whatever else it does with other text).
    static bool plainCollation(const QString &collation);

private:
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
    // Upper case, read by requireDeclaredFields: the text columns whose collation compares plain
    // ASCII letters without regard to case and nothing more (see plainCollation).
    QSet<QString> m_plainCollationColumns;

    struct ReadAhead {
        QString keyField;
        QString key; // as stored
        QByteArray query;
        QList<QStringList> rows;
    };
    MariaSideConnection *m_side = nullptr;
    std::optional<ReadAhead> m_next; // sent beside the next write
    std::optional<ReadAhead> m_read; // read, waiting for its line's look-up
    QString m_keyField;              // of the last look-up
    QSet<QString> m_keysWritten;     // folded, since the last commit
    bool m_unknownKeyWritten = false;
};

} // namespace prjtray
