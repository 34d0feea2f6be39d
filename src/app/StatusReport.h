#pragma once
// What `prjTray --status` prints of a monitor's answer: one item a line for people, or the
// JSON object for programs.
//
// The answer is another process's text, read from the socket that the folder's lock names,
// and it goes to an administrator's terminal: no string of it may act there. Every string
// of the text form goes through Log::oneLine; in the JSON form, what oneLine would escape is
// written as a JSON escape (\u001b, \u202e), so that a program reading it gets the same
// strings while a terminal sees nothing but plain characters.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace prjtray {

// The items one a line, the first one the state and why (what a monitoring system shows).
// Dates in ISO 8601 with the offset of the local time zone; a date that does not read as one
// is "nenhuma".
QString statusReportText(const QJsonObject &status);
// The answer as one compact JSON object and a line break.
QByteArray statusReportJson(const QJsonObject &status);
// What --status --json says when no monitor's answer could be had: the state "unknown", exit
// code 3, as a monitoring system reads it.
QByteArray statusUnknownJson();
// The exit code the answer asks for: 0 ok, 1 warning, 2 critical; 3 (unknown) for anything else.
int statusExitCode(const QJsonObject &status);

} // namespace prjtray
