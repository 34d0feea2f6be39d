#pragma once
// What happens to an error that escapes a processing step.
//
// Every report is a recurring log line (Log::recurring): the same error at every pass (the
// local server down) is written when it starts, once a minute with its count, and when a pass
// runs without it. The user is told once: a message that was already reported in the previous
// pass is only counted, until a pass runs without it. The GUI shows the
// latest message in one non-modal error box (never more than one, never waiting); headless
// mode has the log only.

#include <QSet>
#include <QString>
#include <functional>

namespace prjtray {

class StepErrorReporter {
public:
    // `show` presents a message to the user (the GUI's box); empty in headless mode.
    explicit StepErrorReporter(std::function<void(const QString &)> show = {});

    void report(const QString &message);
    void passEnded(); // what was reported in this pass becomes "the previous pass"

    bool previousPassHadError() const { return !m_previousPass.isEmpty(); }
    // Told of every report (the tray's health), shown or not.
    void setObserver(std::function<void(const QString &)> observer) { m_observer = std::move(observer); }

    // The old platform's error display appends a full stop when the last character sorts
    // after "." ("Tabela travada" => "Tabela travada.", "Falhou!" stays).
    static QString withFullStop(const QString &message);

private:
    std::function<void(const QString &)> m_show;
    std::function<void(const QString &)> m_observer;
    QSet<QString> m_previousPass;
    QSet<QString> m_thisPass;
};

} // namespace prjtray
