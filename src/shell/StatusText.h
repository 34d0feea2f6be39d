#pragma once
// The answer of `prjTray --status` for people, one item a line, from the health's JSON as the
// monitor sent it (`--json` prints that JSON as it came). The first line is the state and why:
// what a monitoring system shows. Dates in ISO 8601 with their offset, whatever the locale.

#include <QJsonObject>
#include <QString>

namespace prjtray {

QString statusText(const QJsonObject &status);

} // namespace prjtray
