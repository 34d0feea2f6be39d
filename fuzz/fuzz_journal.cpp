// The export's never-twice record, read from any bytes: understood or refused, never more.
#include "ExportJournal.h"

#include <cstdint>

using namespace prjtray;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QMap<int, ExportJournal::Entry> open;
    ExportJournal::parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), open);
    return 0;
}
