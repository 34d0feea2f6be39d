#include "PasswordGuard.h"

#include <cstdarg>
#include <mysql.h>
// after mysql.h, which it needs
#include <ma_pvio.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace prjtray {

namespace {

using Authenticate = int (*)(void *vio, MYSQL *mysql);

// The client library's plugin interface for an authentication plugin, as its header lays it
// out (Debian's copy of that header includes a file it does not ship, so it cannot be used).
struct AuthenticationPlugin {
    int type;
    unsigned int interfaceVersion;
    const char *name;
    const char *author;
    const char *desc;
    unsigned int version[3];
    const char *license;
    void *mysqlApi;
    int (*init)(char *, size_t, int, va_list);
    int (*deinit)();
    int (*options)(const char *, const void *);
    Authenticate authenticateUser;
};
constexpr int authenticationPluginType = 2; // MYSQL_CLIENT_AUTHENTICATION_PLUGIN
constexpr unsigned authenticationInterfaceVersion = 0x0100;
constexpr int authenticationFailed = 0; // CR_ERROR

// The plugin of the last refused login on this thread (a login runs on its caller's thread,
// so two logins at once keep their own reasons); its name is a constant of this file.
thread_local const char *refused = nullptr;

int refuse(const char *plugin)
{
    refused = plugin;
    return authenticationFailed; // nothing was written to the server
}

AuthenticationPlugin refusing(const char *name, Authenticate authenticate)
{
    return {authenticationPluginType,
            authenticationInterfaceVersion,
            name,
            "prjTray",
            "Refuses to send the password to a server that has not shown who it is",
            {1, 0, 0},
            "GPL",
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            authenticate};
}

// The connection is the machine's own server (its socket is the server's to create) or a TLS
// session whose certificate chain and host name the library has checked before the login.
bool serverIsKnown(MYSQL *mysql)
{
    unsigned int transport = PVIO_TYPE_SOCKET;
    if (mariadb_get_infov(mysql, MARIADB_CONNECTION_PVIO_TYPE, &transport) == 0 &&
        transport == PVIO_TYPE_UNIXSOCKET)
        return true;
    my_bool verified = 0;
    return mysql_get_ssl_cipher(mysql) != nullptr &&
           mysql_get_optionv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verified) == 0 && verified;
}

bool never(MYSQL *) { return false; }

// The client library's own plugins whose login step is wrapped by a check: the SHA-256 ones work
// only to a known server; mysql_old_password never, since its pre-4.1 answer to the challenge
// gives the password to anyone who cracks it offline.
struct LibraryPlugin {
    const char *name;
    bool (*allowed)(MYSQL *);
    Authenticate original = nullptr;
};
LibraryPlugin libraryPlugins[] = {{"sha256_password", serverIsKnown},
                                  {"caching_sha2_password", serverIsKnown},
                                  {"mysql_old_password", never}};

template <int index> int onlyWhereAllowed(void *vio, MYSQL *mysql)
{
    const LibraryPlugin &plugin = libraryPlugins[index];
    if (!plugin.original || !plugin.allowed(mysql)) return refuse(plugin.name);
    return plugin.original(vio, mysql);
}

AuthenticationPlugin refusingClearPassword =
    refusing("mysql_clear_password", [](void *, MYSQL *) { return refuse("mysql_clear_password"); });
AuthenticationPlugin refusingDialog = refusing("dialog", [](void *, MYSQL *) { return refuse("dialog"); });
constexpr Authenticate guards[] = {onlyWhereAllowed<0>, onlyWhereAllowed<1>, onlyWhereAllowed<2>};
AuthenticationPlugin refusingLibraryPlugins[] = {
    refusing(libraryPlugins[0].name, guards[0]),
    refusing(libraryPlugins[1].name, guards[1]),
    refusing(libraryPlugins[2].name, guards[2]),
};
std::atomic<bool> inPlace{false};

bool registerPlugin(MYSQL *handle, AuthenticationPlugin &plugin)
{
    return mysql_client_register_plugin(handle, reinterpret_cast<st_mysql_client_plugin *>(&plugin)) !=
           nullptr;
}

// Wraps the library's own plugin `index`, loading it; registers a refusing one when the
// library has none.
bool guardLibraryPlugin(MYSQL *handle, int index)
{
    LibraryPlugin &plugin = libraryPlugins[index];
    auto *loaded = reinterpret_cast<AuthenticationPlugin *>(
        mysql_client_find_plugin(handle, plugin.name, authenticationPluginType));
    if (!loaded) return registerPlugin(handle, refusingLibraryPlugins[index]);
    if (loaded->type != authenticationPluginType ||
        (loaded->interfaceVersion >> 8) != (authenticationInterfaceVersion >> 8) || !loaded->authenticateUser)
        return false;
    if (loaded->authenticateUser == guards[index]) return true;
    plugin.original = loaded->authenticateUser;
    loaded->authenticateUser = guards[index];
    return true;
}

} // namespace

void guardPasswords()
{
    static std::once_flag once;
    std::call_once(once, [] {
        MYSQL *handle = mysql_init(nullptr); // also initialises the library and its plugins
        if (!handle) return;
        bool guarded = registerPlugin(handle, refusingClearPassword);
        guarded = registerPlugin(handle, refusingDialog) && guarded;
        for (int index : {0, 1, 2}) guarded = guardLibraryPlugin(handle, index) && guarded;
        mysql_close(handle);
        inPlace = guarded;
    });
}

bool passwordGuardInPlace() { return inPlace; }

QString takePasswordRefusal()
{
    const char *plugin = std::exchange(refused, nullptr);
    return plugin ? refusalText(QString::fromLatin1(plugin)) : QString();
}

QString refusalText(const QString &plugin)
{
    if (plugin == QLatin1StringView("mysql_clear_password") || plugin == QLatin1StringView("dialog"))
        return QStringLiteral("o servidor pediu a senha em texto claro (mysql_clear_password ou outro "
                              "método sem proteção): recusado, nenhuma senha enviada");
    if (plugin == QLatin1StringView("sha256_password") ||
        plugin == QLatin1StringView("caching_sha2_password"))
        return QStringLiteral(
                   "o servidor pediu a senha pelo método %1, que a entrega ao servidor, numa conexão "
                   "sem TLS verificado: recusado, nenhuma senha enviada")
            .arg(plugin);
    return QStringLiteral(
               "o servidor pediu o método de login %1, que não está entre os permitidos: recusado, "
               "nenhuma senha enviada")
        .arg(plugin);
}

} // namespace prjtray
