#include "MariaConnection.h"

#include "PasswordGuard.h"

#include <errmsg.h>
#include <mysql.h>

namespace prjtray {

namespace {

// The plugins a login may use. mysql_clear_password and dialog (which answers a PAM prompt with
// the password) never. The two SHA-256 plugins hand the password over, in clear inside TLS or
// encrypted with a key the server supplies: the password guard lets them work only over the
// Unix socket or a verified TLS session, on this connection as on every other.
const char *const allowedPlugins =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";

QByteArray orNull(const QString &text) { return text.isEmpty() ? QByteArray() : text.toUtf8(); }

// The refusals of a verified session in words a support person acts on, the library's own
// words after them.
QString tlsRefusal(const QString &message, const QString &host)
{
    QString reason;
    if (message.contains(QStringLiteral("does not support")))
        reason = QStringLiteral("o servidor não oferece TLS (a conexão não seria criptografada)");
    else if (message.contains(QStringLiteral("certificate chain")) ||
             message.contains(QStringLiteral("issuer")) || message.contains(QStringLiteral("self-signed")) ||
             message.contains(QStringLiteral("self signed")))
        reason = QStringLiteral("o certificado do servidor não é de uma CA configurada");
    else if (message.contains(QStringLiteral("Validation of SSL server certificate")) ||
             message.contains(QStringLiteral("hostname")))
        reason = QStringLiteral("o certificado do servidor não tem o nome %1").arg(host);
    return reason.isEmpty() ? message : reason + QStringLiteral(" (") + message + u')';
}

} // namespace

MariaConnection::MariaConnection(MariaOptions options)
    : m_options(std::move(options))
{
    guardPasswords();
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
    if (mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, allowedPlugins) != 0 || !passwordGuardInPlace()) {
        mysql_close(mysql);
        throw DbError(QStringLiteral("a biblioteca cliente não permite proteger a senha no login; "
                                     "nenhuma conexão é feita"));
    }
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
    takePasswordRefusal(); // only this login's refusal counts below
    if (!mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                            database.isEmpty() ? nullptr : database.constData(), unsigned(m_options.port),
                            nullptr, 0)) {
        const unsigned code = mysql_errno(mysql);
        // A switch to a plugin off the list, or one the guard stops, is refused before it sends a
        // byte. The library's message names no plugin: those off the list are told as clear text.
        QString refusal = takePasswordRefusal();
        if (refusal.isEmpty() && code == CR_PLUGIN_NOT_ALLOWED)
            refusal = refusalText(QStringLiteral("mysql_clear_password"));
        const QString why = !refusal.isEmpty() ? refusal
                            : m_options.verifiesServer()
                                ? tlsRefusal(QString::fromUtf8(mysql_error(mysql)), m_options.hostName)
                                : QString::fromUtf8(mysql_error(mysql));
        mysql_close(mysql);
        throw DbError(why, connectionLostCode(code));
    }
    m_mysql = mysql;
    if (!m_options.verifiesServer()) return;
    // Both ends must say the session is encrypted before anything is sent on it.
    QString cipherInUse;
    try {
        if (mysql_get_ssl_cipher(m_mysql))
            cipherInUse = scalar(QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_cipher'"), 1);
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

QString MariaConnection::scalar(const QString &sql, unsigned column)
{
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(m_mysql, text.constData(), static_cast<unsigned long>(text.size())) != 0) fail();
    MYSQL_RES *result = mysql_store_result(m_mysql);
    if (!result) {
        if (mysql_errno(m_mysql) != 0) fail();
        return {};
    }
    QString value;
    if (MYSQL_ROW row = mysql_fetch_row(result); row && column < mysql_num_fields(result) && row[column])
        value = QString::fromUtf8(row[column]);
    mysql_free_result(result);
    return value;
}

} // namespace prjtray
