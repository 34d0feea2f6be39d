#pragma once
// How long the legacy source may keep a pass waiting. A back-office batch or a backup that
// holds the legacy database would otherwise stall every step of every pass for as long as it
// runs (SQLite's driver waits 100 s for a lock unless told otherwise), so the program sets
// the waits itself instead of leaving them to the data source's configuration.

#include <QString>

namespace prjtray::legacywait {

// SQLite's wait for a lock that another program holds, per statement.
constexpr int busyTimeoutMs = 1000;
// The longest a legacy statement may wait: OdbcStatement's watchdog cancels it then (the
// driver is asked for a statement time-out of the next whole second too, which some refuse).
// Under five seconds, so that a pass that waited ends within six of the one before.
constexpr int statementLimitMs = 4500;
constexpr int loginTimeoutSeconds = 5;
// A failure that took this long came after a wait (a lock, a time-out); one that came sooner
// was a refusal at once, and trying again at the next pass costs nothing.
constexpr int waitedMs = busyTimeoutMs / 2;

// The name given to the ODBC driver manager: the data source MIRSOL with the waits above and,
// for SQLite, no creating of a missing file (an empty file would take every note and fail
// it). Drivers that do not know a keyword ignore it.
//
// unixODBC keeps every odbc.ini look-up for 20 s, a data source that was not found included,
// keyed by the name as spelt, while it matches section names without regard to case. So the
// attempt after a failure spells the name anew (`spelling` 0 to 63, in turn): a data source
// put back is then seen at the next attempt instead of up to 20 s later.
//   dataSourceName(0)  ⇒  "MIRSOL;Timeout=1000;NoCreat=1"
//   dataSourceName(5)  ⇒  "mIrSOL;Timeout=1000;NoCreat=1"
QString dataSourceName(unsigned spelling = 0);

} // namespace prjtray::legacywait
