#pragma once
#include <QString>

namespace prjtray {
// The application title: the caption of the taskbar entry and of every plain message box.
inline QString appTitle() { return QStringLiteral("Monitor - VORDELA - 2010.1"); }
} // namespace prjtray
