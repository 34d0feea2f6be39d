#pragma once
// The one-second processing cycle: the pass timer (Timer2) and the passes it drives.
//
// A pass turns the timer off, runs the steps in order, reports the time of the pass, lets
// pending events run and turns the timer on again, so the next pass starts 1000 ms after
// this one ended and passes never nest, even though every step lets events run.
//
// An error that escapes a step goes to the StepErrorReporter and the pass goes on with its
// next step; the timer is switched on again at the end as always (one locked file or one
// dropped connection must not stop a monitor that runs unattended for months).
//
// Requests that arrive while a pass runs (restart, end of the program) are queued with
// afterPass() and run once the pass is over, never in the middle of a step.
//
// No widget header here: headless mode runs the same cycle.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <functional>

namespace prjtray {
class StepErrorReporter;
class StepUi;

class ProcessingCycle : public QObject {
    Q_OBJECT
public:
    struct Step {
        QString name;
        std::function<void()> run;
    };

    ProcessingCycle(StepUi &ui, StepErrorReporter &reporter, QObject *parent = nullptr);

    // The steps of a pass, in order. Set before the first tick can arrive.
    void setSteps(QList<Step> steps) { m_steps = std::move(steps); }

    QTimer &passTimer() { return m_timer; }
    bool inPass() const { return m_inPass; }
    // How long the last pass took, in milliseconds; and when the one in progress began.
    qint64 lastPassMs() const { return m_lastPassMs; }
    QDateTime passStartedAt() const { return m_inPass ? m_passStartedAt : QDateTime(); }

    // Runs `action` now when no pass runs, else right after the pass in progress.
    void afterPass(std::function<void()> action);

    // One pass; the timer's handler.
    void Timer2Timer();

signals:
    void passStarted(const QDateTime &at);
    void passFinished(const QTime &time); // the time of the pass, for the lower label

private:
    StepUi &m_ui;
    StepErrorReporter &m_reporter;
    QTimer m_timer;
    QList<Step> m_steps;
    QList<std::function<void()>> m_afterPass;
    bool m_inPass = false;
    qint64 m_lastPassMs = 0;
    QDateTime m_passStartedAt;
};

} // namespace prjtray
