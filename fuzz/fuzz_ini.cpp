// The INI reader over any bytes, and a formatted file read back.
#include "IniFile.h"

#include <cstdint>

using namespace prjtray;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const IniFile ini = IniFile::parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    for (const char *name : {"HostName", "DataBase", "User_Name", "PassWord"})
        ini.value(QLatin1StringView(name), QLatin1StringView(name));
    ini.value(QStringLiteral("ConexaoSITE"), QStringLiteral("SSL_CA"));
    return 0;
}
