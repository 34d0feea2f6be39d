#pragma once
// The legacy database of tests: a SQLite file behind the ODBC data source MIRSOL, reached
// through the real unixODBC and SQLite3 ODBC driver. The fixture writes its own odbc.ini and
// points ODBCINI at it, so that the machine's ODBC configuration is never touched.

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class LegacyFixture {
public:
    LegacyFixture(); // creates the file with VENDDEVO, VENDITEM, DADOSVENDA
    ~LegacyFixture();

    // Removes the file and creates a new one in its place, as a restore of the back office would.
    void recreate();

    QString databaseFile() const { return m_dir.filePath(QStringLiteral("legacy.db")); }
    // The data source MIRSOL taken out of odbc.ini, and put back.
    void setDataSourcePresent(bool present);

    // Another program's lock on the file, as a back-office batch (exclusive: no one reads or
    // writes) or a backup reading it (shared: no one writes) would hold it; until unlock().
    enum class Lock { Exclusive, Shared };
    void lock(Lock kind);
    void unlock();

    // Direct SQLite access for arranging and checking, outside the code under test.
    QSqlDatabase direct();
    int count(const QString &sqlWhere);

private:
    void createTables();
    void writeOdbcIni(bool withDataSource);

    QTemporaryDir m_dir;
    QString m_connection;
    QString m_lockConnection;
};

} // namespace testsupport
