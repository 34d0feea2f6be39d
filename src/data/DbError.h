#pragma once
// Failures of a database statement, carrying the database's own message.

#include <QSqlError>
#include <QString>
#include <stdexcept>

namespace prjtray {

// The text that error lines and reports carry: the server's or driver's own message
// ("Column 'CODIGO' cannot be null"), and Qt's wrapper text only when that is empty.
QString dbMessage(const QSqlError &error);

// True for the client errors that mean the server connection is gone (2006, 2013 and the
// connect failures): the connection must be closed between steps and opened anew.
bool isConnectionLost(const QSqlError &error);
// The same for an error number of the client library.
bool connectionLostCode(unsigned code);

class DbError : public std::runtime_error {
public:
    explicit DbError(const QString &message, bool connectionLost = false)
        : std::runtime_error(message.toStdString())
        , m_connectionLost(connectionLost)
    {
    }
    explicit DbError(const QSqlError &error)
        : DbError(dbMessage(error), isConnectionLost(error))
    {
    }
    bool connectionLost() const { return m_connectionLost; }

    // The legacy source did not answer (locked, timed out, unreachable, its tables missing);
    // set by the legacy statements, never by the local ones.
    bool sourceOutage() const { return m_sourceOutage; }
    // The failure came after a wait (a lock, a time-out), not at once.
    bool afterAWait() const { return m_afterAWait; }
    // The source refused to be written at all (a read-only file, folder or mount, an account
    // without the right to write): nothing of the statement was written. Also an outage.
    bool writeRefused() const { return m_writeRefused; }
    DbError &markSourceOutage(bool afterAWait = false)
    {
        m_sourceOutage = true;
        m_afterAWait = m_afterAWait || afterAWait;
        return *this;
    }
    DbError &markWriteRefused()
    {
        m_writeRefused = true;
        return markSourceOutage();
    }

private:
    bool m_connectionLost;
    bool m_sourceOutage = false;
    bool m_afterAWait = false;
    bool m_writeRefused = false;
};

// The message of any exception as the program shows it.
QString messageOf(const std::exception &e);

} // namespace prjtray
