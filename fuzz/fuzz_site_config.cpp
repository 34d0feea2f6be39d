// The remote log's settings from any file: refused with a reason, or read; and settings that
// were read come back the same when written out and read again.
#include "IniFile.h"
#include "PasswordScrambler.h"
#include "SiteConfig.h"

#include <cstdint>

using namespace prjtray;

namespace {

// A value the INI writer cannot keep as it is: it would be read back otherwise.
bool unwritable(const QString &value)
{
    if (value.contains(u'\r') || value.contains(u'\n') || value.contains(QChar(0))) return true;
    // The size check matters for a lone quote, which starts and ends with itself: one `"` is no
    // pair and can be written, while `""` and `"a"` cannot.
    for (const QChar quote : {u'"', u'\''})
        if (value.size() >= 2 && value.startsWith(quote) && value.endsWith(quote)) return true;
    return false;
}

// Compares `problem` too, so settings that are refused on the second reading count as a
// difference.
bool same(const SiteConfig &a, const SiteConfig &b)
{
    return a.enabled == b.enabled && a.hostName == b.hostName && a.port == b.port &&
           a.database == b.database && a.userName == b.userName && a.password == b.password &&
           a.sslKey == b.sslKey && a.sslCert == b.sslCert && a.sslCa == b.sslCa &&
           a.sslCaPath == b.sslCaPath && a.sslCipher == b.sslCipher && a.problem == b.problem;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = QStringLiteral("prjTray.site.ini");
    const SiteConfig config = SiteConfig::fromIni(
        IniFile::parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))), path);
    if (!config.problem.isEmpty()) {
        // Refused settings must be left disabled, with no host or password in them.
        if (config.enabled || !config.hostName.isEmpty() || !config.password.isEmpty()) __builtin_trap();
        return 0;
    }
    // Traps when the two are equal: enabled without a host, or disabled with one.
    if (config.enabled == config.hostName.isEmpty()) __builtin_trap();
    // Port 0 is within the range and stands for no port given: it is written below as an empty
    // value and has to be read back as 0.
    if (config.port < 0 || config.port > 65535 || config.database.isEmpty() || config.userName.isEmpty())
        __builtin_trap();

    // A password that the scrambler cannot give back unchanged would fail the comparison below, so
    // the round trip ends here.
    if (!scramblesFaithfully(config.password)) return 0;
    const QString section = QStringLiteral("ConexaoSITE");
    const QList<IniFile::Entry> entries = {
        {section, QStringLiteral("HostName"), config.hostName},
        {section, QStringLiteral("Port"), config.port ? QString::number(config.port) : QString()},
        {section, QStringLiteral("Database"), config.database},
        {section, QStringLiteral("User_Name"), config.userName},
        {section, QStringLiteral("PassWord"), CriptografaSenha(QStringLiteral("C"), config.password)},
        {section, QStringLiteral("SSL_KEY"), config.sslKey},
        {section, QStringLiteral("SSL_CERT"), config.sslCert},
        {section, QStringLiteral("SSL_CA"), config.sslCa},
        {section, QStringLiteral("SSL_CAPATH"), config.sslCaPath},
        {section, QStringLiteral("SSL_CIPHER"), config.sslCipher},
    };
    // Tested on the entries, not on `config`, so the password is judged in its scrambled form, the
    // one that gets written.
    for (const IniFile::Entry &entry : entries)
        if (unwritable(entry.value)) return 0;
    if (!same(SiteConfig::fromIni(IniFile::parse(IniFile::format(entries)), path), config)) __builtin_trap();
    return 0;
}
