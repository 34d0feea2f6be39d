#pragma once
// A connection made through the client library itself, for what Qt's driver cannot ask of it:
// a verified TLS session (the server's certificate must chain to the configured CA and name
// the configured host) and a list of the authentication plugins that may be used (none that
// sends the password in clear; the SHA-256 ones held to the Unix socket or verified TLS by the
// password guard, see PasswordGuard.h). The remote log uses it.
//
// With a CA configured, a session that turns out not to be encrypted (Debian 12's client
// falls back to plain text when the server offers no TLS) is closed before any statement.
// Every wait is bounded by `timeoutSeconds` (connect, read, write). Failures throw DbError
// with the library's message; a connection that is gone is flagged as such. Close it only
// between statements.

#include "DbError.h"

#include <QString>

struct st_mysql;

namespace prjtray {

struct MariaOptions {
    QString hostName;
    int port = 0;
    QString database, userName, password; // the password is never logged
    int timeoutSeconds = 5;
    QString sslKey, sslCert, sslCa, sslCaPath, sslCipher;
    bool verifiesServer() const { return !sslCa.isEmpty() || !sslCaPath.isEmpty(); }
};

class MariaConnection {
public:
    explicit MariaConnection(MariaOptions options);
    ~MariaConnection();
    MariaConnection(const MariaConnection &) = delete;
    MariaConnection &operator=(const MariaConnection &) = delete;

    // Connects; throws DbError with the reason (the TLS refusal included) and stays closed.
    void open();
    void close();
    bool isOpen() const { return m_mysql != nullptr; }
    st_mysql *handle() const { return m_mysql; }

    // Runs a statement that returns no rows.
    void exec(const QString &sql);
    // A column of the first row of a query; empty when there is none.
    QString scalar(const QString &sql, unsigned column = 0);

private:
    [[noreturn]] void fail();

    MariaOptions m_options;
    st_mysql *m_mysql = nullptr;
};

} // namespace prjtray
