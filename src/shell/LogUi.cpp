#include "LogUi.h"

#include "Log.h"

#include <QCoreApplication>

namespace prjtray {

void LogUi::showMessage(const QString &text) { Log::write(QStringLiteral("Mensagem: ") + text); }

void LogUi::processEvents() { QCoreApplication::processEvents(); }

} // namespace prjtray
