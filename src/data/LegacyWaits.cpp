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

// The keys of the section MIRSOL in file order; false when the file has no such section.
bool sectionOf(const QByteArray &ini, Attributes &out)
{
    bool inside = false, found = false;
    for (QByteArray line : ini.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            const qsizetype end = line.indexOf(']');
            const QString name = QString::fromUtf8(line.mid(1, end < 0 ? -1 : end - 1)).trimmed();
            if (found && inside) return true; // the first section of the name only
            inside = name.compare(QStringLiteral("MIRSOL"), Qt::CaseInsensitive) == 0;
            found = found || inside;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inside || equals <= 0) continue;
        out.append({QString::fromUtf8(line.left(equals)).trimmed(),
                    QString::fromUtf8(line.mid(equals + 1)).trimmed()});
    }
    return found;
}

QString attribute(const QString &key, const QString &value)
{
    const bool braces =
        value.contains(u';') || value.contains(u'{') || value.contains(u'}') || value != value.trimmed();
    if (!braces) return key + u'=' + value;
    return key + QStringLiteral("={") + QString(value).replace(u'}', QStringLiteral("}}")) + u'}';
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
    if (!sectionOf(userIni, section) && !sectionOf(systemIni, section)) return {};
    const Attributes ours = {{QStringLiteral("Timeout"), QString::number(busyTimeoutMs)},
                             {QStringLiteral("NoCreat"), QStringLiteral("1")}};
    QString driver;
    QStringList parts;
    for (const auto &[key, value] : ours) parts << attribute(key, value);
    for (const auto &[key, value] : std::as_const(section)) {
        if (key.compare(QStringLiteral("Driver"), Qt::CaseInsensitive) == 0) {
            if (driver.isEmpty()) driver = value;
            continue;
        }
        const bool overridden = std::any_of(ours.cbegin(), ours.cend(), [&key](const auto &o) {
            return o.first.compare(key, Qt::CaseInsensitive) == 0;
        });
        if (!overridden && key.compare(QStringLiteral("DSN"), Qt::CaseInsensitive) != 0)
            parts << attribute(key, value);
    }
    if (driver.isEmpty()) return {};
    parts.prepend(QStringLiteral("DRIVER={") + QString(driver).replace(u'}', QStringLiteral("}}")) + u'}');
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
    const QByteArray systemFolder = qgetenv("ODBCSYSINI");
    const QString system =
        (systemFolder.isEmpty() ? QStringLiteral("/etc") : QString::fromLocal8Bit(systemFolder)) +
        QStringLiteral("/odbc.ini");
    return connectString(readAll(user), readAll(system));
}

QString dataSourceName(unsigned spelling)
{
    QString name = QStringLiteral("MIRSOL");
    for (qsizetype i = 0; i < name.size(); ++i)
        if (spelling & (1u << i)) name[i] = name[i].toLower();
    return name + QStringLiteral(";Timeout=%1;NoCreat=1").arg(busyTimeoutMs);
}

} // namespace prjtray::legacywait
