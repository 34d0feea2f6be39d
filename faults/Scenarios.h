#pragma once
#include "Harness.h"

namespace faults {

Result serverKilledDuringImport(int runs, int lines);
Result monitorKilledDuringImport(int runs, int lines);
Result monitorKilledDuringExport(int runs, int sales);
Result legacyUnavailable(int seconds);
Result legacyLocked(int seconds);
Result remoteLogUnreachable();
Result errorFolderUnwritable();
Result badInput(int emptyLines);

} // namespace faults
