#pragma once
// What prjTray --status makes of the running monitor's answer: a JSON object that came over
// the instance socket, whose every member may be missing, of another type or crafted by
// whoever listens there.

#include <QJsonObject>
#include <QString>

namespace prjtray {

// One item a line, for people (--status without --json).
QString statusText(const QJsonObject &status);

// The exit code the answer asks for: 0 ok, 1 warning, 2 critical; 3 (unknown) for anything else.
int statusExitCode(const QJsonObject &status);

} // namespace prjtray
