#include "SiteConfig.h"

#include "IniFile.h"
#include "PasswordScrambler.h"

#include <QFileInfo>

namespace prjtray {

SiteConfig SiteConfig::load(const QString &path)
{
    SiteConfig config;
    if (!QFileInfo::exists(path)) return config;
    try {
        const IniFile ini = IniFile::load(path);
        const QString section = QStringLiteral("ConexaoSITE");
        config.hostName = ini.value(section, QStringLiteral("HostName"));
        const QString port = ini.value(section, QStringLiteral("Port"));
        if (!port.isEmpty()) {
            bool ok = false;
            config.port = port.toInt(&ok);
            if (!ok || config.port <= 0 || config.port > 65535) {
                SiteConfig off;
                off.problem = QStringLiteral("Port inválida em %1").arg(path);
                return off;
            }
        }
        const QString database = ini.value(section, QStringLiteral("Database"));
        if (!database.isEmpty()) config.database = database;
        const QString user = ini.value(section, QStringLiteral("User_Name"));
        if (!user.isEmpty()) config.userName = user;
        config.password =
            CriptografaSenha(QStringLiteral("D"), ini.value(section, QStringLiteral("PassWord")));
        for (const char *key : {"SSL_KEY", "SSL_CERT", "SSL_CA", "SSL_CAPATH", "SSL_CIPHER"}) {
            const QString value = ini.value(section, QLatin1StringView(key));
            if (!value.isEmpty()) config.tlsOptions << QLatin1StringView(key) + u'=' + value;
        }
        config.enabled = !config.hostName.isEmpty();
    } catch (const std::exception &e) {
        SiteConfig off;
        off.problem = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what()));
        return off;
    }
    return config;
}

} // namespace prjtray
