#pragma once
// Installation settings of the remote log server: prjTray.site.ini beside the executable,
// section ConexaoSITE. No file, or an empty HostName, turns remote logging off.
//
//   [ConexaoSITE]
//   HostName=log.example.com
//   Port=3306
//   Database=quarvio          (default "quarvio")
//   User_Name=quarvio         (default "quarvio")
//   PassWord=<scrambled, as prjTray --scramble prints it>
//   SSL_CA=/etc/ssl/certs/ca.pem   (optional: SSL_KEY, SSL_CERT, SSL_CA, SSL_CAPATH, SSL_CIPHER)

#include <QString>
#include <QStringList>

namespace prjtray {
class IniFile;

struct SiteConfig {
    bool enabled = false;
    QString hostName;
    int port = 0; // 0: the client library's default
    QString database = QStringLiteral("quarvio");
    QString userName = QStringLiteral("quarvio");
    QString password; // unscrambled; never logged
    QString sslKey, sslCert, sslCa, sslCaPath, sslCipher;
    // A CA is named: the session must be encrypted and the server's certificate chain to it
    // and name the host.
    bool verifiesServer() const { return !sslCa.isEmpty() || !sslCaPath.isEmpty(); }
    QString problem; // why the file could not be used, for the log; empty when fine

    // Why this process cannot read a TLS file named here, naming the key and the file
    // ("SSL_CA /tmp/ca.pem não pode ser lido: não existe"); empty when it can read them all.
    // Looked at before every connection: the client library's own refusal names no file, and
    // a service sees its files through its own confinement (PrivateTmp=, ProtectHome=).
    QString unreadableFile() const;

    static SiteConfig load(const QString &path);
    // The settings of a file already read; `path` only names it in `problem`.
    static SiteConfig fromIni(const IniFile &ini, const QString &path);
};

} // namespace prjtray
