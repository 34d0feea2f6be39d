#include "LegacyFixture.h"

#include "DataModule.h"
#include "TestServer.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <stdexcept>

namespace testsupport {

LegacyFixture::LegacyFixture()
{
    m_connection = prjtray::uniqueConnectionName(QStringLiteral("legacy-direct"));
    m_lockConnection = prjtray::uniqueConnectionName(QStringLiteral("legacy-lock"));
    writeOdbcIni(true);
    createTables();
}

void LegacyFixture::writeOdbcIni(bool withDataSource)
{
    // A data source's own wait of 100 s: the program must set a shorter one itself.
    QFile ini(m_dir.filePath(QStringLiteral("odbc.ini")));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write odbc.ini");
    ini.write(QStringLiteral("[%1]\nDriver=SQLite3\nDatabase=%2\nTimeout=100000\n")
                  .arg(withDataSource ? QStringLiteral("MIRSOL") : QStringLiteral("OUTRO"), databaseFile())
                  .toUtf8());
    ini.close();
    qputenv("ODBCINI", ini.fileName().toLocal8Bit());
}

void LegacyFixture::setDataSourcePresent(bool present) { writeOdbcIni(present); }

void LegacyFixture::lock(Lock kind)
{
    if (!QSqlDatabase::contains(m_lockConnection)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_lockConnection);
        db.setDatabaseName(databaseFile());
    }
    QSqlDatabase db = QSqlDatabase::database(m_lockConnection);
    QSqlQuery query(db);
    const bool ok = kind == Lock::Exclusive
                        ? query.exec(QStringLiteral("BEGIN EXCLUSIVE"))
                        : query.exec(QStringLiteral("BEGIN")) &&
                              query.exec(QStringLiteral("SELECT COUNT(*) FROM VENDDEVO")) && query.next();
    if (!ok) throw std::runtime_error(query.lastError().text().toStdString());
}

void LegacyFixture::unlock()
{
    QSqlQuery query(QSqlDatabase::database(m_lockConnection));
    query.exec(QStringLiteral("COMMIT"));
}

void LegacyFixture::recreate()
{
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::database(m_lockConnection, false).close();
    QFile::remove(databaseFile());
    createTables();
}

void LegacyFixture::createTables()
{
    QSqlDatabase db = direct();
    QFile script(sqlFixture(QStringLiteral("legacy")));
    if (!script.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read legacy.sql");
    const QString text = QString::fromUtf8(script.readAll());
    for (const QString &statement : text.split(u';')) {
        QString sql;
        for (const QString &line : statement.split(u'\n'))
            if (!line.trimmed().startsWith(QStringLiteral("--"))) sql += line + u'\n';
        if (sql.trimmed().isEmpty()) continue;
        QSqlQuery query(db);
        if (!query.exec(sql)) throw std::runtime_error(query.lastError().text().toStdString());
    }
}

LegacyFixture::~LegacyFixture()
{
    for (const QString &name : {m_connection, m_lockConnection}) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

QSqlDatabase LegacyFixture::direct()
{
    if (!QSqlDatabase::contains(m_connection)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(databaseFile());
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.isOpen()) throw std::runtime_error("cannot open " + databaseFile().toStdString());
    return db;
}

int LegacyFixture::count(const QString &sqlWhere)
{
    QSqlQuery query(direct());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + sqlWhere) || !query.next())
        throw std::runtime_error(query.lastError().text().toStdString());
    return query.value(0).toInt();
}

} // namespace testsupport
