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
// A product file of `megabytes` MB without a line break, then a small one: the big one's line
// goes to its error file cut at 1 MiB, the small one is imported, and the monitor's resident
// memory peak (VmHWM) stays under 100 MB.
Result lineWithoutBreaks(int megabytes);
// A product file of `lines` lines of 1.1 MiB, then a small one: every line goes to the error
// file cut at 1 MiB, in order, the small file is imported, and the resident memory peak stays
// under 100 MB whatever the number of error lines.
Result manyLongLines(int lines);

// The executable killed at each durable step in turn (every create, write, sync, rename,
// unlink and truncate, and the legacy commit), restarted, and checked: one exported sale;
// one import whose processado is on another file system; one import with a failed line.
Result crashPointsExport(const QString &driver = QStringLiteral("sqlite"));
Result crashPointsArchiveElsewhere();
Result crashPointsErrorFile();
// ENOSPC and EIO injected into write, sync, rename and open on the program folder and the
// result folders for a while, then taken away: a clear log line, a retry, nothing lost.
Result ioErrors();
// A steady stream of sales and files for `minutes`, faults at random moments; the memory,
// descriptor and pass-rate figures written to `reportFile`.
Result soak(int minutes, const QString &reportFile);

} // namespace faults
