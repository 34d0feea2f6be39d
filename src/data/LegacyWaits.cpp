#include "LegacyWaits.h"

#include <QFile>
#include <QList>
#include <QPair>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

namespace prjtray::legacywait {

namespace {

using Attributes = QList<QPair<QString, QString>>;

// The keys of the section MIRSOL in file order, as unixODBC reads odbc.ini: nothing before
// the first line that starts with "[" counts; a key without "=" has an empty value; false
// when the file has no such section.
bool sectionOf(const QByteArray &ini, Attributes &out, bool &textOk)
{
    bool started = false, inside = false, found = false;
    for (const QByteArray &raw : ini.split('\n')) {
        if (!started && !raw.startsWith('[')) continue;
        started = true;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            const qsizetype end = line.indexOf(']');
            const QString name = QString::fromUtf8(line.mid(1, end < 0 ? -1 : end - 1)).trimmed();
            if (found && inside) return true; // the first section of the name only
            inside = name.compare(QStringLiteral("MIRSOL"), Qt::CaseInsensitive) == 0;
            found = found || inside;
            continue;
        }
        if (!inside) continue;
        textOk = textOk && QString::fromUtf8(line).toUtf8() == line;
        const qsizetype equals = line.indexOf('=');
        out.append({QString::fromUtf8(equals < 0 ? line : line.left(equals)).trimmed(),
                    equals < 0 ? QString() : QString::fromUtf8(line.mid(equals + 1)).trimmed()});
    }
    return found;
}

bool named(const QString &key, const char *name)
{
    return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// What only the driver reading its own data source gets right: a value that would need
// quoting (SQLite's driver knows no braces), text that is not UTF-8, two names of one
// setting (MariaDB's driver takes the last in a connection string, the main one from a data
// source), options given as a number.
bool onlyByName(const Attributes &section, const QString &driver, bool textOk)
{
    if (!textOk) return true;
    const auto needsQuoting = [](const QString &v) {
        return v.contains(u';') || v.contains(u'{') || v.contains(u'}');
    };
    if (needsQuoting(driver)) return true;
    static const char *const aliases[][2] = {{"SERVER", "SERVERNAME"}, {"UID", "USER"},
                                             {"PWD", "PASSWORD"},      {"DATABASE", "DB"},
                                             {"TLSPEERFP", "SSLFP"},   {"STREAMRS", "NO_CACHE"}};
    for (const auto &pair : aliases) {
        const auto has = [&section](const char *name) {
            return std::any_of(section.cbegin(), section.cend(),
                               [name](const auto &kv) { return named(kv.first, name); });
        };
        if (has(pair[0]) && has(pair[1])) return true;
    }
    return std::any_of(section.cbegin(), section.cend(), [&needsQuoting](const auto &kv) {
        return needsQuoting(kv.second) || named(kv.first, "OPTION") || named(kv.first, "OPTIONS");
    });
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString connectString(const QByteArray &userIni, const QByteArray &systemIni)
{
    Attributes section;
    bool textOk = true;
    if (!sectionOf(userIni, section, textOk) && !sectionOf(systemIni, section, textOk)) return {};
    const Attributes ours = {{QStringLiteral("Timeout"), QString::number(busyTimeoutMs)},
                             {QStringLiteral("NoCreat"), QStringLiteral("1")}};
    QString driver;
    Attributes kept; // the first of each key, as the driver manager and SQLite's driver take it
    for (const auto &[key, value] : std::as_const(section)) {
        if (named(key, "Driver")) {
            if (driver.isEmpty()) driver = value;
            continue;
        }
        const auto same = [&key](const auto &kv) { return kv.first.compare(key, Qt::CaseInsensitive) == 0; };
        if (named(key, "DSN") || std::any_of(ours.cbegin(), ours.cend(), same) ||
            std::any_of(kept.cbegin(), kept.cend(), same))
            continue;
        kept.append({key, value});
    }
    if (driver.isEmpty() || onlyByName(kept, driver, textOk)) return {};
    QStringList parts = {QStringLiteral("DRIVER={") + driver + u'}'};
    for (const auto &[key, value] : ours + kept) parts << key + u'=' + value;
    return parts.join(u';');
}

QString connectString()
{
    const QByteArray userPath = qgetenv("ODBCINI");
    // The home folder as the password database gives it, as unixODBC takes it (not $HOME).
    QString home = QStringLiteral("/home");
    if (const passwd *account = ::getpwuid(::getuid()); account && account->pw_dir)
        home = QFile::decodeName(account->pw_dir);
    const QString user =
        userPath.isEmpty() ? home + QStringLiteral("/.odbc.ini") : QString::fromLocal8Bit(userPath);
    // unixODBC passes over a user file it cannot write for all but the driver's name: such a
    // section is left to the driver manager.
    const QByteArray userIni = readAll(user);
    Attributes ignored;
    bool textOk = true;
    if (::access(QFile::encodeName(user).constData(), W_OK) != 0 && sectionOf(userIni, ignored, textOk))
        return {};
    const QByteArray systemFolder = qgetenv("ODBCSYSINI");
    const QString system =
        (systemFolder.isEmpty() ? QStringLiteral("/etc") : QString::fromLocal8Bit(systemFolder)) +
        QStringLiteral("/odbc.ini");
    return connectString(userIni, readAll(system));
}

QString dataSourceName(unsigned spelling)
{
    QString name = QStringLiteral("MIRSOL");
    for (qsizetype i = 0; i < name.size(); ++i)
        if (spelling & (1u << i)) name[i] = name[i].toLower();
    return name + QStringLiteral(";Timeout=%1;NoCreat=1").arg(busyTimeoutMs);
}

} // namespace prjtray::legacywait
