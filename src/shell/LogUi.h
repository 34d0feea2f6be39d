#pragma once
// The steps' user interface of headless mode: every message is one log line, and nobody waits.

#include "StepUi.h"

namespace prjtray {

class LogUi : public StepUi {
public:
    void showMessage(const QString &text) override;
    void processEvents() override;
    void showSaleTime(const QTime &) override {}

private:
    EventPace m_pace;
};

} // namespace prjtray
