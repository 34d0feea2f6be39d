/*
 * Runs SQL as root against the test server whose socket and port come from one directory.
 * Statements from exec, column, scalar, runScript and recreateSchema all pass through run, which
 * takes the single named connection from admin and turns a failure into an exception. Because that
 * connection is shared, the schema chosen by runScript stays the default for later statements.
 */
#include "TestServer.h"

#include "BuildSettings.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <stdexcept>

namespace testsupport {
namespace {

QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return QString::fromUtf8(f.readAll()).trimmed();
}

// A retry gets a new session without a default schema, so a statement that relies on an earlier
// USE must name its schema or repeat the USE.
QSqlQuery run(const QString &sql)
{
    QSqlQuery query(TestServer::admin());
    if (!query.exec(sql) &&
        (query.lastError().nativeErrorCode() == u"2006" || query.lastError().nativeErrorCode() == u"2013")) {
        // The server was restarted by the test: reconnect once.
        QSqlDatabase::database(QStringLiteral("test-admin"), false).close();
        // The old query belongs to the closed session; admin reopens the connection and a new
        // query is bound to it.
        query = QSqlQuery(TestServer::admin());
        query.exec(sql);
    }
    // Covers the first attempt and the retry alike, since query holds whichever ran last.
    if (query.lastError().isValid())
        throw std::runtime_error(
            (sql.left(200) + QStringLiteral(" => ") + query.lastError().text()).toStdString());
    return query;
}

} // namespace

bool TestServer::available() { return !qEnvironmentVariableIsEmpty("PRJTRAY_TEST_DBDIR"); }
QString TestServer::dir() { return qEnvironmentVariable("PRJTRAY_TEST_DBDIR"); }
QString TestServer::socket() { return dir() + QStringLiteral("/mysqld.sock"); }
int TestServer::port() { return readText(dir() + QStringLiteral("/port")).toInt(); }
QString TestServer::rootPassword() { return QString::fromLatin1(prjtray::build::defaultPassword); }

void TestServer::pointClientsAtServer()
{
    qputenv("MYSQL_UNIX_PORT", socket().toLocal8Bit());
    qputenv("MYSQL_TCP_PORT", QByteArray::number(port()));
}

QSqlDatabase TestServer::admin()
{
    const QString name = QStringLiteral("test-admin");
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name);
        if (db.isOpen()) return db;
    }
    // An existing connection is fetched without opening it, so the settings below are in place
    // before open. Adding the same name again would replace the connection under queries still
    // using it.
    QSqlDatabase db = QSqlDatabase::contains(name)
                          ? QSqlDatabase::database(name, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    db.setHostName(QStringLiteral("localhost"));
    db.setUserName(QStringLiteral("root"));
    db.setPassword(rootPassword());
    db.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + socket());
    if (!db.open()) throw std::runtime_error("admin connection: " + db.lastError().text().toStdString());
    return db;
}

void TestServer::exec(const QString &sql) { run(sql); }

QStringList TestServer::column(const QString &sql)
{
    QSqlQuery query = run(sql);
    QStringList values;
    while (query.next()) values << query.value(0).toString();
    return values;
}

QString TestServer::scalar(const QString &sql)
{
    QSqlQuery query = run(sql);
    return query.next() ? query.value(0).toString() : QString();
}

void TestServer::runScript(const QString &schema, const QString &path)
{
    exec(QStringLiteral("USE `%1`").arg(schema));
    QString statement;
    for (const QString &line : readText(path).split(u'\n')) {
        if (line.trimmed().startsWith(QStringLiteral("--"))) continue;
        statement += line + u'\n';
        // A statement ends only where a line ends in a semicolon: "CREATE TABLE t (", "a INT",
        // ");" go out as one, without the semicolon. Two statements on one line would be sent
        // together.
        if (line.trimmed().endsWith(u';')) {
            exec(statement.trimmed().chopped(1));
            statement.clear();
        }
    }
    // The last statement may lack its semicolon.
    if (!statement.trimmed().isEmpty()) exec(statement);
}

void TestServer::recreateSchema(const QString &schema, const QString &script)
{
    exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(schema));
    exec(QStringLiteral("CREATE DATABASE `%1`").arg(schema));
    if (!script.isEmpty()) runScript(schema, sqlFixture(script));
}

QString sqlFixture(const QString &name)
{
    return QStringLiteral(PRJTRAY_TEST_SQL_DIR "/") + name + QStringLiteral(".sql");
}

} // namespace testsupport
