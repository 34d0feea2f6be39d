/*
 * Builds the remote log settings from one INI section and checks that the TLS files they name can
 * be opened. load() deals with a missing file and with exceptions, and passes the parsed INI to
 * fromIni(), which fills the fields and sets enabled last. A bad port, password or file yields a
 * fresh SiteConfig with only problem set, so logging stays off and no half-filled settings escape.
 * unreadableFile() works later on the filled-in paths: unreadable() tries each one, and
 * openFailure() turns its errno into the text of the message.
 */
#include "SiteConfig.h"

#include "FileOps.h"
#include "IniFile.h"
#include "PasswordScrambler.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prjtray {

namespace {

QString effectiveUser()
{
    // The effective uid is the one file permissions are checked against. getpwuid() gives null for
    // a uid without an account entry, and the number is then shown instead.
    const passwd *user = ::getpwuid(::geteuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid());
}

QString openFailure(int error, const QString &path)
{
    if (error == ENOENT) {
        // The file is there for the administrator's shell and not for the service.
        const bool privateTmp =
            path.startsWith(QStringLiteral("/tmp/")) || path.startsWith(QStringLiteral("/var/tmp/"));
        return privateTmp ? QStringLiteral("não existe para este processo (um serviço com PrivateTmp= tem "
                                           "um /tmp só seu)")
                          : QStringLiteral("não existe");
    }
    if (error == EACCES)
        return QStringLiteral("sem permissão de leitura para o usuário %1").arg(effectiveUser());
    return systemError(error);
}

// Why this process cannot read `path` (a folder when `folder`); empty when it can.
QString unreadable(const QString &path, bool folder)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) return openFailure(errno, path);
    if (folder && !S_ISDIR(st.st_mode)) return QStringLiteral("não é uma pasta");
    // Tested before open(), because opening a FIFO for reading would block until a writer
    // appeared.
    if (!folder && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? QStringLiteral("é uma pasta, não um arquivo")
                                   : QStringLiteral("não é um arquivo comum");
    // Opened, not only looked at: the permissions of every folder on the way count, and an
    // access control list or a security module may say no where the mode says yes.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOCTTY));
    if (fd < 0) return openFailure(errno, path);
    ::close(fd);
    return {};
}

} // namespace

// Stops at the first file that fails, in table order, so one message names one file. SSL_CIPHER is
// not in the table because it is not a path.
QString SiteConfig::unreadableFile() const
{
    const struct {
        const char *key;
        const QString &path;
        bool folder;
    } files[] = {
        {"SSL_CA", sslCa, false},
        {"SSL_CAPATH", sslCaPath, true},
        {"SSL_CERT", sslCert, false},
        {"SSL_KEY", sslKey, false},
    };
    for (const auto &file : files) {
        // An empty path means the key is not set, which is no failure.
        if (file.path.isEmpty()) continue;
        if (const QString why = unreadable(file.path, file.folder); !why.isEmpty())
            return QStringLiteral("%1 %2 não pode ser lido: %3")
                .arg(QLatin1StringView(file.key), file.path, why);
    }
    return {};
}

SiteConfig SiteConfig::load(const QString &path)
{
    // A missing file gives the defaults with an empty problem: disabled, but with nothing to
    // report.
    if (!QFileInfo::exists(path)) return {};
    try {
        return fromIni(IniFile::load(path), path);
    } catch (const std::exception &e) {
        SiteConfig off;
        off.problem = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what()));
        return off;
    }
}

SiteConfig SiteConfig::fromIni(const IniFile &ini, const QString &path)
{
    SiteConfig config;
    const QString section = QStringLiteral("ConexaoSITE");
    config.hostName = ini.value(section, QStringLiteral("HostName"));
    const QString port = ini.value(section, QStringLiteral("Port"));
    // An absent port keeps 0. One that is given must be within 1 to 65535: "3306" passes, while
    // "0", "70000" and "abc" (toInt() clears ok) are refused.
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
    // An empty value must not overwrite the default set in the struct.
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
    // Reached only when port and password were accepted; the early returns leave enabled false.
    config.enabled = !config.hostName.isEmpty();
    return config;
}

} // namespace prjtray
