#include "ProcessingCycle.h"

#include "DbError.h"
#include "Log.h"
#include "StepErrorReporter.h"
#include "StepUi.h"

#include <QElapsedTimer>

namespace prjtray {

ProcessingCycle::ProcessingCycle(StepUi &ui, StepErrorReporter &reporter, QObject *parent)
    : QObject(parent)
    , m_ui(ui)
    , m_reporter(reporter)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &ProcessingCycle::Timer2Timer);
    // Live from the start: the first pass falls due about a second after creation.
    m_timer.start();
}

void ProcessingCycle::afterPass(std::function<void()> action)
{
    if (m_inPass)
        m_afterPass.append(std::move(action));
    else
        action();
}

void ProcessingCycle::Timer2Timer()
{
    if (m_inPass) return; // a tick can only arrive here through a nested event loop
    m_timer.stop();
    m_inPass = true;
    m_passStartedAt = QDateTime::currentDateTime();
    emit passStarted(m_passStartedAt);
    QElapsedTimer took;
    took.start();
    for (const Step &step : m_steps) {
        try {
            step.run();
        } catch (const std::exception &e) {
            m_reporter.report(messageOf(e));
        } catch (...) {
            m_reporter.report(QStringLiteral("%1: erro desconhecido").arg(step.name));
        }
    }
    m_reporter.passEnded();
    Log::passEnded(); // a line repeated at every pass until now has stopped, or is counted
    m_lastPassMs = took.elapsed();
    emit passFinished(QTime::currentTime());
    m_ui.processEvents();
    m_inPass = false;
    m_timer.start();

    const auto queued = std::exchange(m_afterPass, {});
    for (const auto &action : queued) action();
}

} // namespace prjtray
