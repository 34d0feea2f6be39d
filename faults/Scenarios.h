#pragma once
#include "Harness.h"

namespace faults {

Result serverKilledDuringImport(int runs, int lines);
Result monitorKilledDuringImport(int runs, int lines);
// `driver`: the legacy source's setting, as PRJTRAY_LEGACY_DRIVER names it for LegacyFixture.
Result monitorKilledDuringExport(int runs, int sales, const QString &driver = QStringLiteral("sqlite"));
Result legacyUnavailable(int seconds);
Result legacyLocked(int seconds, const QString &driver = QStringLiteral("sqlite"));
Result remoteLogUnreachable();
Result errorFolderUnwritable();
Result badInput(int emptyLines);

} // namespace faults
