// The INI reader over any bytes, and a value written by the writer read back as it was.
#include "IniFile.h"

#include <cstdint>

using namespace prjtray;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const IniFile ini = IniFile::parse(bytes);
    for (const char *name : {"HostName", "DataBase", "User_Name", "PassWord"})
        ini.value(QLatin1StringView(name), QLatin1StringView(name));

    // A value on one line, without blanks or a pair of quotes around it, comes back unchanged.
    QString value = QString::fromUtf8(bytes);
    value.remove(u'\r').remove(u'\n').remove(QChar(0));
    value = value.trimmed();
    for (const QChar quote : {u'"', u'\''})
        if (value.size() >= 2 && value.startsWith(quote) && value.endsWith(quote)) return 0;
    const QByteArray written =
        IniFile::format({{QStringLiteral("ConexaoSITE"), QStringLiteral("PassWord"), value}});
    if (IniFile::parse(written).value(QStringLiteral("conexaosite"), QStringLiteral("password")) != value)
        __builtin_trap();
    return 0;
}
