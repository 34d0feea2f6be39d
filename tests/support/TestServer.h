#pragma once
// The private MariaDB server that CTest starts once per run (scripts/dbserver.sh), found
// through PRJTRAY_TEST_DBDIR. Database tests rebuild the schemas they use in their SetUp:
// the statements of the program name `banco` and `quarvio` themselves, so those tests hold
// CTest's resource lock instead of taking a schema of their own.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace testsupport {

class TestServer {
public:
    static bool available();
    static QString dir();
    static QString socket();
    static int port();
    static QString rootPassword();

    // Makes the client library of this process find the private server ("localhost" means
    // its socket), as the program does through MYSQL_UNIX_PORT and MYSQL_TCP_PORT.
    static void pointClientsAtServer();

    // root over the socket, no default schema. Kept open for the whole test process.
    static QSqlDatabase admin();

    // Runs one statement as root; throws std::runtime_error with the server's message.
    static void exec(const QString &sql);
    static QStringList column(const QString &sql); // first column of every row, as text
    static QString scalar(const QString &sql);     // first column of the first row; null when none

    // Drops and creates the schema, then runs the fixture script tests/support/sql/<script>.sql in it.
    static void recreateSchema(const QString &schema, const QString &script = {});
    static void runScript(const QString &schema, const QString &path);
};

QString sqlFixture(const QString &name); // tests/support/sql/<name>.sql

} // namespace testsupport
