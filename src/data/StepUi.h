#pragma once
// How the processing steps reach the user. The status window implements it with message
// boxes and its label; headless mode with the log; tests with a recorder. Nothing below
// the shell includes a widget header.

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

} // namespace prjtray
