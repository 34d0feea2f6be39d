/*
 * Turns step messages into log lines and runs pending events only when m_pace allows it.
 */
#include "LogUi.h"

#include "Log.h"

#include <QCoreApplication>

namespace prjtray {

void LogUi::showMessage(const QString &text) { Log::recurring(QStringLiteral("Mensagem: ") + text); }

void LogUi::processEvents()
{
    if (m_pace.due()) QCoreApplication::processEvents();
}

} // namespace prjtray
