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

// The data source MIRSOL as a connection string naming its driver, read from the odbc.ini
// bytes of the user's file and then the system's as unixODBC reads them (the first file with
// the section wins; section and key names without regard to case; nothing before the first
// line that starts with "["; lines starting with ";" or "#" are comments; blanks around names
// and values trimmed; the first of a repeated key wins), with the waits above first.
//   "[mirsol]\nDriver = SQLite3\nDatabase=/d/x.db\n"
//     ⇒  "DRIVER={SQLite3};Timeout=1000;NoCreat=1;Database=/d/x.db"
// Empty, and so left to the driver manager by the name, when neither file holds the section,
// it names no driver, or only the driver reading its own data source would read it right: a
// value with ";", "{" or "}" (SQLite's driver knows no quoting), text that is not UTF-8, two
// names of one MariaDB setting (SERVER and SERVERNAME, ...), or an OPTION number.
// unixODBC keeps some memory at every connection made by a data source's name (its look-ups
// in odbc.ini), and the export connects at every pass that writes: a connection string that
// names the driver costs nothing lasting.
QString connectString(const QByteArray &userIni, const QByteArray &systemIni);
// The same from the files unixODBC reads: $ODBCINI or the account's ~/.odbc.ini (a file this
// user cannot write, unixODBC reads only in part: such a section is left to it), then
// $ODBCSYSINI/odbc.ini or /etc/odbc.ini.
QString connectString();

} // namespace prjtray::legacywait
