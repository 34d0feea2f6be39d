#include "LegacyFixture.h"

#include "TestServer.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <stdexcept>

namespace testsupport {

LegacyFixture::LegacyFixture()
{
    static std::atomic<int> counter{0};
    m_connection = QStringLiteral("legacy-direct-%1").arg(counter++);

    QFile ini(m_dir.filePath(QStringLiteral("odbc.ini")));
    if (!ini.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write odbc.ini");
    ini.write(
        QStringLiteral("[MIRSOL]\nDriver=SQLite3\nDatabase=%1\nTimeout=5000\n").arg(databaseFile()).toUtf8());
    ini.close();
    qputenv("ODBCINI", ini.fileName().toLocal8Bit());
    createTables();
}

void LegacyFixture::recreate()
{
    QSqlDatabase::database(m_connection, false).close();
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
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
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
