#pragma once
// A prepared statement of an OdbcConnection, with every value bound by its own type and length.
//
// Parameters are written :NAME in the statement (as the system's statements have always been
// written); each becomes a positional marker. Values: an int is SQL_INTEGER, a double
// SQL_DOUBLE, a QDate SQL_TYPE_DATE, a QString a wide text of exactly its characters (no
// terminator counted; a null string is an empty text, never NULL).
//
// The wait: the statement time-out is asked of the driver; whether or not the driver takes
// it, the connection's watchdog cancels a prepare or an execution that runs past the limit.
// A failure after the limit, or one that took long enough to have waited for a lock, is an
// outage after a wait (DbError::afterAWait).
//
// Lifetime: destroy it before its connection is closed.

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <vector>

namespace prjtray {
class OdbcConnection;

class OdbcStatement {
public:
    // Throws DbError when the statement cannot be prepared (a source outage when the driver
    // says the source is gone).
    OdbcStatement(OdbcConnection &connection, const QString &sql, std::chrono::milliseconds limit);
    ~OdbcStatement();
    OdbcStatement(const OdbcStatement &) = delete;
    OdbcStatement &operator=(const OdbcStatement &) = delete;

    // Throws std::invalid_argument for a name the statement does not have or a type not listed.
    void bind(const QString &name, const QVariant &value);
    // Executes with the values bound; the rows of a SELECT are read by rows(). Throws DbError.
    void execute();
    // After execute(): every row, its columns as text (NULL as a null string); the cursor is
    // closed afterwards. Throws DbError.
    QList<QStringList> rows();
    // After execute() of a SELECT: the names of its columns, in order.
    QStringList columnNames();

    // False when the driver refused the statement time-out (the watchdog alone bounds the wait).
    bool driverTimesOut() const { return m_driverTimesOut; }

private:
    struct Value {
        short cType = 0;
        short sqlType = 0;
        unsigned long columnSize = 0;
        std::vector<char> buffer;
        long long indicator = 0;
    };
    void closeCursor() noexcept;
    void prepare(); // throws DbError

    QString m_text;       // with positional markers
    int m_preparedAt = 0; // the connection's discardedStatements() when prepared

    OdbcConnection &m_connection;
    void *m_statement = nullptr;
    std::chrono::milliseconds m_limit;
    bool m_driverTimesOut = false;
    QStringList m_names; // a name per marker, in order
    std::vector<Value> m_values;
};

// ":A, :B, ':C'" ⇒ "?, ?, ':C'" with names {A, B}: markers outside quoted texts and identifiers.
QString positionalMarkers(const QString &sql, QStringList &names);

} // namespace prjtray
