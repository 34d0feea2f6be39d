#include "MariaConnection.h"

#include "ClearTextGuard.h"

#include <errmsg.h>
#include <mysql.h>

namespace prjtray {

namespace {

// The plugins that never send the password itself. mysql_clear_password and dialog (which
// answers a PAM prompt with the password) are left out.
const char *const safePlugins = "mysql_native_password,caching_sha2_password,client_ed25519,sha256_password";

QByteArray orNull(const QString &text) { return text.isEmpty() ? QByteArray() : text.toUtf8(); }

} // namespace

MariaConnection::MariaConnection(MariaOptions options)
    : m_options(std::move(options))
{
    refuseClearTextPasswords();
}

MariaConnection::~MariaConnection() { close(); }

void MariaConnection::close()
{
    if (m_mysql) mysql_close(m_mysql);
    m_mysql = nullptr;
}

void MariaConnection::open()
{
    close();
    MYSQL *mysql = mysql_init(nullptr);
    if (!mysql) throw DbError(QStringLiteral("sem memória para a conexão"));
    const unsigned timeout = unsigned(m_options.timeoutSeconds);
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, safePlugins);
    const QByteArray key = orNull(m_options.sslKey), cert = orNull(m_options.sslCert),
                     ca = orNull(m_options.sslCa), caPath = orNull(m_options.sslCaPath),
                     cipher = orNull(m_options.sslCipher);
    if (!key.isNull()) mysql_optionsv(mysql, MYSQL_OPT_SSL_KEY, key.constData());
    if (!cert.isNull()) mysql_optionsv(mysql, MYSQL_OPT_SSL_CERT, cert.constData());
    if (!ca.isNull()) mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, ca.constData());
    if (!caPath.isNull()) mysql_optionsv(mysql, MYSQL_OPT_SSL_CAPATH, caPath.constData());
    if (!cipher.isNull()) mysql_optionsv(mysql, MYSQL_OPT_SSL_CIPHER, cipher.constData());
    if (m_options.verifiesServer()) {
        const my_bool on = 1;
        mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
        mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &on);
    }
    const QByteArray host = m_options.hostName.toUtf8(), user = m_options.userName.toUtf8(),
                     password = m_options.password.toUtf8(), database = m_options.database.toUtf8();
    clearTextPasswordRefused(); // only this login's refusal counts below
    if (!mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                            database.isEmpty() ? nullptr : database.constData(), unsigned(m_options.port),
                            nullptr, 0)) {
        const unsigned code = mysql_errno(mysql);
        // A switch to a plugin off the list (the clear-text one) is refused before it sends a byte.
        const QString why = clearTextPasswordRefused() || code == CR_PLUGIN_NOT_ALLOWED
                                ? clearTextRefusalText()
                                : QString::fromUtf8(mysql_error(mysql));
        mysql_close(mysql);
        throw DbError(why, connectionLostCode(code));
    }
    m_mysql = mysql;
    if (!m_options.verifiesServer()) return;
    // The server's word, not the client's: nothing is sent on a session it does not encrypt.
    QString cipherInUse;
    try {
        cipherInUse = scalar(QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                                            "WHERE VARIABLE_NAME = 'SSL_CIPHER'"));
    } catch (const DbError &) {
        close();
        throw;
    }
    if (cipherInUse.isEmpty()) {
        close();
        throw DbError(
            QStringLiteral("a conexão não está criptografada (o servidor não usa TLS); nada foi enviado"),
            true);
    }
}

void MariaConnection::fail()
{
    const QString message = QString::fromUtf8(mysql_error(m_mysql));
    throw DbError(message, connectionLostCode(mysql_errno(m_mysql)));
}

void MariaConnection::exec(const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(m_mysql, text.constData(), static_cast<unsigned long>(text.size())) != 0) fail();
    if (MYSQL_RES *result = mysql_store_result(m_mysql)) mysql_free_result(result);
}

QString MariaConnection::scalar(const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(m_mysql, text.constData(), static_cast<unsigned long>(text.size())) != 0) fail();
    MYSQL_RES *result = mysql_store_result(m_mysql);
    if (!result) {
        if (mysql_errno(m_mysql) != 0) fail();
        return {};
    }
    QString value;
    if (MYSQL_ROW row = mysql_fetch_row(result); row && row[0]) value = QString::fromUtf8(row[0]);
    mysql_free_result(result);
    return value;
}

} // namespace prjtray
