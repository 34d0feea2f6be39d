/*
 * Sends each error to the log and the observer, and to the user only when neither this pass nor
 * the previous one had the same text; passEnded() must close each pass.
 */
#include "StepErrorReporter.h"

#include "Log.h"

namespace prjtray {

StepErrorReporter::StepErrorReporter(std::function<void(const QString &)> show)
    : m_show(std::move(show))
{
}

void StepErrorReporter::report(const QString &message)
{
    Log::recurring(QStringLiteral("Erro no processamento: ") + message);
    if (m_observer) m_observer(message);
    // Must be worked out before the insert below, which would make every message look repeated.
    const bool repeated = m_previousPass.contains(message) || m_thisPass.contains(message);
    m_thisPass.insert(message);
    if (!repeated && m_show) m_show(withFullStop(message));
}

void StepErrorReporter::passEnded()
{
    m_previousPass = std::move(m_thisPass);
    m_thisPass.clear();
}

QString StepErrorReporter::withFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back() > QChar(u'.')) return message + u'.';
    return message;
}

} // namespace prjtray
