#pragma once
// The steps' user interface of tests: records what the user would have seen.

#include "StepUi.h"

#include <QStringList>
#include <functional>

namespace testsupport {

class RecorderUi : public prjtray::StepUi {
public:
    void showMessage(const QString &text) override { messages << text; }
    void processEvents() override
    {
        ++eventPumps;
        if (onProcessEvents) onProcessEvents();
    }
    void showSaleTime(const QTime &time) override { saleTimes << time; }

    QStringList messages;
    int eventPumps = 0;
    QList<QTime> saleTimes;
    std::function<void()> onProcessEvents; // lets a test act "inside" a step
};

} // namespace testsupport
