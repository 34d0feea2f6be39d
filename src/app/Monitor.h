#pragma once
// The monitor as both faces run it: the one-instance guard, the data module, the processing
// cycle with its error reporter, the four steps and the health. It reaches the user only
// through the face it is given: the GUI adds the status window and the tray icon, headless
// mode its log and status line.
//
// Built in two stages, because nothing but the guard may exist before this process is the
// monitor of its folder: becomeTheInstance(), then assemble() with the face, then
// createDataModule(), whose failure can show a box inside which the passes already run.

#include "SingleInstance.h"

#include <QString>
#include <functional>
#include <memory>

namespace prjtray {
class Health;
class ProcessingCycle;
class StepUi;

// What a face gives the monitor.
struct MonitorFace {
    StepUi &ui;                                         // the steps' messages, events and sale time
    std::function<void(const QString &)> showStepError; // a step's error for a person; empty: log only
    std::function<void()> healthChanged;                // after every pass; may be empty
    std::function<bool()> showYourself;                 // a second start asks; false: no window
};

class Monitor {
public:
    enum class Start { Running, AnotherRuns, LockProblem };

    explicit Monitor(const QString &programFolder);
    ~Monitor();

    // Takes the one-instance lock; a restarted instance first waits for the one it replaces.
    // When another instance runs, it has been asked to show itself.
    Start becomeTheInstance();
    // Why this process is not the monitor: the lock's problem, or what runs already.
    QString notTheInstance() const;
    bool anotherOneShowedItself() const { return m_answer == SingleInstance::Answer::Shown; }

    // Builds the parts of a pass on the face; second starts and status questions are served
    // from here on.
    void assemble(MonitorFace face);
    // The data module's creation handler. Its failure is logged and returned (empty: none).
    QString createDataModule();
    // SIGTERM or SIGINT: logged, then `stop` (which ends the program after the pass).
    void stopOnSignal(std::function<void()> stop);

    // After the main loop: the parts go before the face that they show themselves through.
    void disassemble();

    ProcessingCycle &cycle();
    Health &health();
    // The restart's work on the program's connections.
    void reconnect();
    void releaseConnections();

private:
    struct Parts;
    QString m_programFolder;
    SingleInstance m_guard;
    SingleInstance::Answer m_answer = SingleInstance::Answer::NoAnswer;
    std::unique_ptr<Parts> m_parts;
};

} // namespace prjtray
