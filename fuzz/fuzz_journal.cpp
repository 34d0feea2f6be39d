// The export's never-twice record, read from any bytes: understood or refused, never more.
#include "ExportJournal.h"

#include <cstdint>

using namespace prjtray;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::optional<ExportJournal::InProgress> inProgress;
    QSet<int> unconfirmed;
    ExportJournal::parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), inProgress,
                         unconfirmed);
    return 0;
}
