// Windows-1252: every byte string comes back from a decode and an encode unchanged.
#include "Windows1252.h"

#include <cstdint>

using namespace prjtray;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (Windows1252::encode(Windows1252::decode(bytes)) != bytes) __builtin_trap();
    const QString text = QString::fromUtf8(bytes);
    Windows1252::encode(text); // any text: characters outside the code page are replaced
    return 0;
}
