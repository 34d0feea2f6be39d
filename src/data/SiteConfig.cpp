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
        try {
            config.password =
                CriptografaSenha(QStringLiteral("D"), ini.value(section, QStringLiteral("PassWord")));
        } catch (const ScrambleError &) {
            SiteConfig off; // its characters are the password itself: none of them is quoted
            off.problem = QStringLiteral("o PassWord de %1 não é uma senha embaralhada (escreva-o com "
                                         "prjTray --scramble)")
                              .arg(path);
            return off;
        }
        config.sslKey = ini.value(section, QStringLiteral("SSL_KEY"));
        config.sslCert = ini.value(section, QStringLiteral("SSL_CERT"));
        config.sslCa = ini.value(section, QStringLiteral("SSL_CA"));
        config.sslCaPath = ini.value(section, QStringLiteral("SSL_CAPATH"));
        config.sslCipher = ini.value(section, QStringLiteral("SSL_CIPHER"));
        config.enabled = !config.hostName.isEmpty();
    } catch (const std::exception &e) {
        SiteConfig off;
        off.problem = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what()));
        return off;
    }
    return config;
}

} // namespace prjtray
