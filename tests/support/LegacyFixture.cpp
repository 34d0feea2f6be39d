/*
 * Gives tests a throwaway legacy database: an SQLite file, or a schema on the test MariaDB server
 * with InnoDB or MyISAM tables, as an environment variable decides. The program is pointed at it
 * through an odbc.ini written here, while the fixture goes round ODBC with two named Qt
 * connections, one for direct queries and one that holds locks. Those are opened on first use and
 * reopened on the next use after a close, so methods that move or drop the tables can close them
 * freely. The destructor restores write access and unregisters both.
 */
#include "LegacyFixture.h"

#include "DataModule.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <stdexcept>

namespace testsupport {

namespace {

// Some statements below spell this name out, among them the GRANT in createTables() and the
// moved-aside legado_fora, so changing the constant alone is not enough.
const QString schema = QStringLiteral("legado");
// One arg() call fills all three places, giving for example "VENDDEVO READ, VENDITEM READ,
// DADOSVENDA READ".
const QString allTables = QStringLiteral("VENDDEVO %1, VENDITEM %1, DADOSVENDA %1");

// The handle is passed by value, but copies of a QSqlDatabase share one connection, so the
// statement runs on the caller's.
void run(QSqlDatabase db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        throw std::runtime_error(
            (sql.left(200) + QStringLiteral(" => ") + query.lastError().text()).toStdString());
}

// Cuts the script at every semicolon before it looks at comments, so scripts must not have a
// semicolon inside a string or a comment. Only lines that begin with "--" are dropped; a comment
// at the end of a line stays in the statement.
QStringList statementsOf(const QString &script)
{
    QFile file(sqlFixture(script));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + script.toStdString());
    QStringList statements;
    for (const QString &statement : QString::fromUtf8(file.readAll()).split(u';')) {
        QString sql;
        for (const QString &line : statement.split(u'\n'))
            if (!line.trimmed().startsWith(QStringLiteral("--"))) sql += line + u'\n';
        // The text after the last semicolon is usually blank, and is not a statement to run.
        if (!sql.trimmed().isEmpty()) statements << sql;
    }
    return statements;
}

} // namespace

LegacyFixture::Driver LegacyFixture::driverFromEnvironment()
{
    const QByteArray name = qgetenv("PRJTRAY_LEGACY_DRIVER");
    if (name == "mariadb-innodb") return Driver::MariaInnoDb;
    if (name == "mariadb-myisam") return Driver::MariaMyIsam;
    if (name.isEmpty() || name == "sqlite") return Driver::Sqlite;
    // A misspelt name must fail the run; falling back to SQLite would pass without testing the
    // driver asked for.
    throw std::runtime_error("unknown PRJTRAY_LEGACY_DRIVER " + name.toStdString());
}

const char *LegacyFixture::driverName(Driver driver)
{
    switch (driver) {
    case Driver::MariaInnoDb:
        return "mariadb-innodb";
    case Driver::MariaMyIsam:
        return "mariadb-myisam";
    default:
        return "sqlite";
    }
}

LegacyFixture::LegacyFixture()
    : m_driver(driverFromEnvironment())
{
    // Qt keeps connections in one registry for the whole process, so each fixture needs names of
    // its own. They must be set before createTables(), which opens m_connection through direct().
    m_connection = prjtray::uniqueConnectionName(QStringLiteral("legacy-direct"));
    m_lockConnection = prjtray::uniqueConnectionName(QStringLiteral("legacy-lock"));
    writeOdbcIni();
    createTables();
}

void LegacyFixture::writeOdbcIni()
{
    // To hide the data source the section is only renamed: the file stays valid, but a lookup of
    // MIRSOL finds nothing in it.
    const QString name = m_dataSourcePresent ? QStringLiteral("MIRSOL") : QStringLiteral("OUTRO");
    QString section;
    if (isSqlite()) {
        // A data source's own wait of 100 s: the program must set a shorter one itself.
        section =
            QStringLiteral("[%1]\nDriver=SQLite3\nDatabase=%2\nTimeout=100000\n").arg(name, databaseFile());
    } else {
        // The four values go into a single arg() call, which fills them in one pass, so a percent
        // sign in the password is not taken for another marker.
        section =
            QStringLiteral("[%1]\nDriver=MariaDB Unicode\nSocket=%2\nDatabase=%3\nUser=legado\nPassword=%4\n")
                .arg(name, TestServer::socket(), schema, TestServer::rootPassword());
    }
    QFile ini(odbcIni());
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write odbc.ini");
    ini.write(section.toUtf8());
    ini.close();
    // ODBC's driver manager finds the file through this variable. It belongs to the whole process,
    // so with two fixtures alive the one that wrote last wins.
    qputenv("ODBCINI", ini.fileName().toLocal8Bit());
}

void LegacyFixture::setDataSourcePresent(bool present)
{
    m_dataSourcePresent = present;
    writeOdbcIni();
}

void LegacyFixture::setLoginRefused(bool refused)
{
    if (isSqlite()) throw std::logic_error("setLoginRefused: no server behind SQLite");
    // A locked account refuses new logins only; connections already open go on. The fixture's own
    // connections log in as root and are not affected, and recreate() lifts the lock by making the
    // account anew.
    TestServer::exec(QStringLiteral("ALTER USER legado@localhost ACCOUNT %1")
                         .arg(refused ? QStringLiteral("LOCK") : QStringLiteral("UNLOCK")));
}

void LegacyFixture::setTablesPresent(bool present)
{
    // Closing gives up any lock still held there, which would otherwise make the renaming wait or
    // fail.
    QSqlDatabase::database(m_lockConnection, false).close();
    if (isSqlite()) {
        QSqlDatabase::database(m_connection, false).close();
        const QString aside = databaseFile() + QStringLiteral(".fora");
        // Each call must change the state: asking twice for the same one throws, because the file
        // to be renamed is no longer under that name.
        if (!(present ? QFile::rename(aside, databaseFile()) : QFile::rename(databaseFile(), aside)))
            throw std::runtime_error("cannot move the legacy file");
        return;
    }
    const QString from = present ? QStringLiteral("legado_fora") : schema;
    const QString to = present ? schema : QStringLiteral("legado_fora");
    TestServer::exec(QStringLiteral("CREATE DATABASE IF NOT EXISTS legado_fora"));
    // Moves the tables with their rows into another schema. The emptied one stays, so the program
    // can still connect and fails only when it looks for a table.
    TestServer::exec(QStringLiteral("RENAME TABLE %1.VENDDEVO TO %2.VENDDEVO, %1.VENDITEM TO %2.VENDITEM, "
                                    "%1.DADOSVENDA TO %2.DADOSVENDA")
                         .arg(from, to));
}

// On the server `what` makes no difference: the account keeps SELECT only. With SQLite, File sets
// the database file to 0444, and the other choice sets its folder to 0555, where SQLite cannot
// create the journal it needs for a write.
void LegacyFixture::makeReadOnly(ReadOnly what)
{
    // Set before anything changes, so that makeWritable() also undoes an attempt that failed
    // halfway.
    m_readOnly = true;
    if (!isSqlite()) {
        TestServer::exec(QStringLiteral("REVOKE ALL ON %1.* FROM legado@localhost").arg(schema));
        TestServer::exec(QStringLiteral("GRANT SELECT ON %1.* TO legado@localhost").arg(schema));
        return;
    }
    const bool changed =
        what == ReadOnly::File
            ? QFile::setPermissions(databaseFile(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther)
            : QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    if (!changed) throw std::runtime_error("cannot make the legacy source read-only");
}

void LegacyFixture::makeWritable()
{
    if (!m_readOnly) return;
    m_readOnly = false;
    if (!isSqlite()) {
        TestServer::exec(QStringLiteral("GRANT ALL ON %1.* TO legado@localhost").arg(schema));
        return;
    }
    const auto ownerWrites = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // The folder gets 0755 and the file 0644. Without the execute bits on the folder, nothing
    // inside it could be reached.
    if (!QFile::setPermissions(m_dir.path(),
                               ownerWrites | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther) ||
        !QFile::setPermissions(databaseFile(), ownerWrites))
        throw std::runtime_error("cannot make the legacy source writable again");
}

// Registers the connection the first time a name is used. After that the lookup is enough, since
// QSqlDatabase::database() opens a closed connection again by itself.
QSqlDatabase LegacyFixture::connection(const QString &name)
{
    if (!QSqlDatabase::contains(name)) {
        if (isSqlite()) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(databaseFile());
        } else {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
            db.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + TestServer::socket());
            // Not the legado account: the fixture must still read and write while that one is
            // locked or limited to SELECT.
            db.setUserName(QStringLiteral("root"));
            db.setPassword(TestServer::rootPassword());
            db.setDatabaseName(schema);
        }
    }
    QSqlDatabase db = QSqlDatabase::database(name);
    if (!db.isOpen())
        throw std::runtime_error("cannot open the legacy database: " + db.lastError().text().toStdString());
    return db;
}

void LegacyFixture::lock(Lock kind)
{
    QSqlDatabase db = connection(m_lockConnection);
    if (isSqlite()) {
        QSqlQuery query(db);
        // A plain BEGIN takes no lock until the first read, so the shared case also reads a row
        // count; the open transaction then keeps the read lock until unlock(). BEGIN EXCLUSIVE
        // takes its lock at once.
        const bool ok = kind == Lock::Exclusive
                            ? query.exec(QStringLiteral("BEGIN EXCLUSIVE"))
                            : query.exec(QStringLiteral("BEGIN")) &&
                                  query.exec(QStringLiteral("SELECT COUNT(*) FROM VENDDEVO")) && query.next();
        if (!ok) throw std::runtime_error(query.lastError().text().toStdString());
    } else {
        // Table locks belong to the connection that took them and bar it from tables not listed,
        // hence a connection apart from direct(). READ lets others read but not write; WRITE keeps
        // them out altogether.
        run(db,
            QStringLiteral("LOCK TABLES ") +
                allTables.arg(kind == Lock::Exclusive ? QStringLiteral("WRITE") : QStringLiteral("READ")));
    }
}

// The caller owns the client. Destroying the QProcess kills it, which drops its connection and
// with it the locks. On return the lock may still be waiting for its turn, not yet held.
std::unique_ptr<QProcess> LegacyFixture::lockFromAnotherProcess(Lock kind, int seconds)
{
    if (isSqlite()) throw std::logic_error("lockFromAnotherProcess: MariaDB only");
    // Used as a column alias, so that the sleeping statement can be recognised in the process
    // list, for example "SELECT SLEEP(5) AS trava_4711".
    const QString marker = QStringLiteral("trava_%1").arg(QCoreApplication::applicationPid());
    auto client = std::make_unique<QProcess>();
    client->start(
        QStringLiteral("mariadb"),
        {QStringLiteral("--defaults-file=") + TestServer::dir() + QStringLiteral("/client.cnf"), schema,
         QStringLiteral("-e"),
         QStringLiteral("LOCK TABLES %1; SELECT SLEEP(%2) AS %3; UNLOCK TABLES")
             .arg(allTables.arg(kind == Lock::Exclusive ? QStringLiteral("WRITE") : QStringLiteral("READ")))
             .arg(seconds)
             .arg(marker)});
    if (!client->waitForStarted(10000)) throw std::runtime_error("cannot start the mariadb client");
    // Its connection shows the lock statement waiting, or the sleep once it holds the tables.
    for (int i = 0; i < 500; ++i) {
        // Leaves out its own connection, because the text of this query matches both patterns. In
        // '%%1%' only the "%1" is a marker, which gives '%trava_4711%'.
        if (TestServer::scalar(
                QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> "
                               "CONNECTION_ID() AND (INFO LIKE 'LOCK TABLES%' OR INFO LIKE '%%1%')")
                    .arg(marker)) != u"0")
            return client;
        // 500 tries 20 ms apart wait at least 10 s before giving up.
        QThread::msleep(20);
    }
    throw std::runtime_error("the lock of the other process never reached the server");
}

void LegacyFixture::unlock()
{
    // The lock connection exists only once lock() has been called, so call that first.
    QSqlQuery query(QSqlDatabase::database(m_lockConnection));
    query.exec(isSqlite() ? QStringLiteral("COMMIT") : QStringLiteral("UNLOCK TABLES"));
}

void LegacyFixture::recreate()
{
    // Ends a forgotten lock, which would hold up the dropping of the tables. Both SQLite handles
    // must be closed before the file goes, or they would keep working on the deleted one.
    QSqlDatabase::database(m_lockConnection, false).close();
    if (isSqlite()) {
        QSqlDatabase::database(m_connection, false).close();
        QFile::remove(databaseFile());
    }
    createTables();
}

void LegacyFixture::createTables()
{
    if (isSqlite()) {
        QSqlDatabase db = direct();
        for (const QString &sql : statementsOf(QStringLiteral("legacy"))) run(db, sql);
        return;
    }
    TestServer::exec(QStringLiteral("DROP DATABASE IF EXISTS ") + schema);
    TestServer::exec(QStringLiteral("DROP DATABASE IF EXISTS legado_fora")); // tables moved aside
    TestServer::exec(QStringLiteral("CREATE DATABASE ") + schema + QStringLiteral(" CHARACTER SET latin1"));
    // The back office's own account, which sees the legacy schema only.
    TestServer::exec(QStringLiteral("CREATE OR REPLACE USER legado@localhost IDENTIFIED BY '%1'")
                         .arg(TestServer::rootPassword()));
    // Needed on each run: replacing the user also drops the privileges it had.
    TestServer::exec(QStringLiteral("GRANT ALL ON legado.* TO legado@localhost"));
    const QString engine =
        m_driver == Driver::MariaMyIsam ? QStringLiteral("MyISAM") : QStringLiteral("InnoDB");
    // Only now, because the connection names the schema as its default and could not be opened
    // before the schema exists.
    QSqlDatabase db = direct();
    run(db, QStringLiteral("USE ") + schema); // the connection's schema was dropped and made anew
    // Copied by value because replace() edits the statement in place.
    for (QString sql : statementsOf(QStringLiteral("legacy-mariadb")))
        run(db, sql.replace(QStringLiteral("ENGINE_NAME"), engine));
}

LegacyFixture::~LegacyFixture()
{
    try {
        // Can throw, and an exception must not leave a destructor.
        makeWritable(); // the temporary folder must be removable
    } catch (const std::exception &) {
    }
    for (const QString &name : {m_connection, m_lockConnection}) {
        // `false` keeps the lookup from opening a closed connection. The temporary handle is gone
        // before removeDatabase(), which warns while a copy is in use. A lock connection never
        // used is not registered, and both calls then do nothing.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

QSqlDatabase LegacyFixture::direct() { return connection(m_connection); }

// Takes what follows FROM, so a table name alone or with a condition: "VENDITEM" counts all its
// rows.
int LegacyFixture::count(const QString &sqlWhere)
{
    QSqlQuery query(direct());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + sqlWhere) || !query.next())
        throw std::runtime_error(query.lastError().text().toStdString());
    return query.value(0).toInt();
}

} // namespace testsupport
