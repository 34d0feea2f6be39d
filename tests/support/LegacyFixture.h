#pragma once
// The legacy database of tests, behind the ODBC data source MIRSOL, reached through the real
// unixODBC and a real driver. PRJTRAY_LEGACY_DRIVER chooses the setting:
//   sqlite          a SQLite file, through the SQLite3 ODBC driver (the default);
//   mariadb-innodb  the schema `legado` on the private server, through MariaDB's ODBC
//                   driver, tables with transactions;
//   mariadb-myisam  the same with tables that ignore transactions.
// The MariaDB tables are a back office's own: other widths, extra columns with defaults, a
// latin1 schema. In every setting DADOSVENDA's columns are not called CONTROLE, TIPO, VALOR
// (the program writes them by position). The fixture writes its own odbc.ini and points
// ODBCINI at it, so that the machine's ODBC configuration is never touched.

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QProcess;

namespace testsupport {

class LegacyFixture {
public:
    enum class Driver { Sqlite, MariaInnoDb, MariaMyIsam };
    static Driver driverFromEnvironment();
    static const char *driverName(Driver driver);

    LegacyFixture(); // creates VENDDEVO, VENDITEM, DADOSVENDA
    ~LegacyFixture();

    Driver driver() const { return m_driver; }
    bool isSqlite() const { return m_driver == Driver::Sqlite; }

    // Removes the tables (the file, for SQLite) and creates new ones, as a restore of the back
    // office would.
    void recreate();

    // SQLite only: the file behind the data source.
    QString databaseFile() const { return m_dir.filePath(QStringLiteral("legacy.db")); }
    // The odbc.ini that the fixture wrote (ODBCINI points at it).
    QString odbcIni() const { return m_dir.filePath(QStringLiteral("odbc.ini")); }
    // The data source MIRSOL taken out of odbc.ini, and put back.
    void setDataSourcePresent(bool present);
    // The tables taken away (SQLite: the file moved aside; MariaDB: the tables moved to
    // another schema), and put back.
    void setTablesPresent(bool present);
    // MariaDB only: the source's account locked, so that every login is refused at once, and
    // unlocked.
    void setLoginRefused(bool refused);

    // The source left readable but not writable, as a shop's permissions may leave it. SQLite:
    // the file made read-only (mode 0444), or its folder (0555: no journal can be made beside
    // it); MariaDB, either way: the source's account may only SELECT. Until makeWritable().
    // Modes hold for root only under ObeyFileModes.
    enum class ReadOnly { File, Folder };
    void makeReadOnly(ReadOnly what);
    void makeWritable();

    // Another program's lock on the tables, as a back-office batch (exclusive: no one reads or
    // writes) or a backup reading them (shared: no one writes) would hold it; until unlock().
    enum class Lock { Exclusive, Shared };
    void lock(Lock kind);
    void unlock();
    // MariaDB only: another process (the mariadb client) takes the lock and holds it for
    // `seconds`; returns once its request has reached the server (granted or waiting behind
    // an open transaction). The process ends by itself.
    std::unique_ptr<QProcess> lockFromAnotherProcess(Lock kind, int seconds);

    // Direct access (SQLite's or MariaDB's own driver) for arranging and checking, outside the
    // code under test.
    QSqlDatabase direct();
    int count(const QString &sqlWhere);

private:
    void createTables();
    void writeOdbcIni();
    QSqlDatabase connection(const QString &name);

    Driver m_driver;
    QTemporaryDir m_dir;
    QString m_connection;
    QString m_lockConnection;
    bool m_dataSourcePresent = true;
    bool m_readOnly = false;
};

} // namespace testsupport
