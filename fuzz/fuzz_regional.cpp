// Short dates and numbers as the regional settings read them, with Brazilian settings.
#include "Regional.h"

#include <QLocale>
#include <cstdint>

using namespace prjtray;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Regional brazil(QLocale(QLocale::Portuguese, QLocale::Brazil));
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto date = brazil.toDate(text, QDate(2026, 12, 17)); date && !date->isValid())
        __builtin_trap();
    brazil.numberOrZero(text);
    return 0;
}
