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
    // Direct SQLite access for arranging and checking, outside the code under test.
    QSqlDatabase direct();
    int count(const QString &sqlWhere);

private:
    void createTables();

    QTemporaryDir m_dir;
    QString m_connection;
};

} // namespace testsupport
