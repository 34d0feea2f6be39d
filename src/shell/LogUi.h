#pragma once
// The steps' user interface of headless mode: every message is a log line, and nobody waits. The
// same message at every pass ("Não Conectou ..." while the server is away) is a recurring line
// (Log::recurring), not one a second.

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
