#pragma once
// How the processing steps reach the user. The status window implements it with message
// boxes and its label; headless mode with the log; tests with a recorder. Nothing below
// the shell includes a widget header.

#include <QElapsedTimer>
#include <QString>
#include <QTime>

namespace prjtray {

class StepUi {
public:
    virtual ~StepUi() = default;

    // A plain message titled with the application title. The GUI waits until it is closed;
    // headless mode writes it as one log line and goes on.
    virtual void showMessage(const QString &text) = 0;

    // Lets pending events run (menu commands, close requests), as the steps do per line.
    virtual void processEvents() = 0;

    // The time of the sale being exported, shown in the status window's lower line.
    virtual void showSaleTime(const QTime &time) = 0;
};

// Letting events run costs microseconds even when none wait, and the steps ask once or more
// per statement: thousands of times a second, a tenth of an import's time. Events run at most
// every few milliseconds instead, which nobody at the window can tell apart.
class EventPace {
public:
    static constexpr qint64 intervalMs = 5;
    bool due()
    {
        if (m_last.isValid() && m_last.elapsed() < intervalMs) return false;
        m_last.start();
        return true;
    }

private:
    QElapsedTimer m_last;
};

} // namespace prjtray
