#include "ClearTextGuard.h"

#include <cstdarg>
#include <mysql.h>

#include <atomic>
#include <mutex>

namespace prjtray {

namespace {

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
    int (*authenticateUser)(void *vio, MYSQL *mysql);
};
constexpr int authenticationPluginType = 2; // MYSQL_CLIENT_AUTHENTICATION_PLUGIN
constexpr unsigned authenticationInterfaceVersion = 0x0100;
constexpr int authenticationFailed = 0; // CR_ERROR

std::atomic<bool> refused{false};

int refuseToSend(void *, MYSQL *)
{
    refused = true;
    return authenticationFailed; // nothing was written to the server
}

AuthenticationPlugin refusing(const char *name)
{
    return {authenticationPluginType,
            authenticationInterfaceVersion,
            name,
            "prjTray",
            "Refuses to send a password in clear",
            {1, 0, 0},
            "GPL",
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            refuseToSend};
}

AuthenticationPlugin refusingClearPassword = refusing("mysql_clear_password");
AuthenticationPlugin refusingDialog = refusing("dialog");
std::atomic<bool> inPlace{false};

} // namespace

void refuseClearTextPasswords()
{
    static std::once_flag once;
    std::call_once(once, [] {
        MYSQL *handle = mysql_init(nullptr); // also initialises the library and its plugins
        if (!handle) return;
        bool registered = true;
        for (AuthenticationPlugin *plugin : {&refusingClearPassword, &refusingDialog})
            registered =
                mysql_client_register_plugin(handle, reinterpret_cast<st_mysql_client_plugin *>(plugin)) &&
                registered;
        mysql_close(handle);
        inPlace = registered;
    });
}

bool clearTextGuardInPlace() { return inPlace; }

bool clearTextPasswordRefused() { return refused.exchange(false); }

QString clearTextRefusalText()
{
    return QStringLiteral("o servidor pediu a senha em texto claro (mysql_clear_password ou outro método "
                          "sem proteção): recusado, "
                          "nenhuma senha enviada");
}

} // namespace prjtray
