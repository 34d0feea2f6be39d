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

private:
    bool m_connectionLost;
};

// The message of any exception as the program shows it.
QString messageOf(const std::exception &e);

} // namespace prjtray
