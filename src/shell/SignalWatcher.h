#pragma once
// SIGTERM and SIGINT as events of the main loop: the handler only writes a byte to a pipe,
// and the loop calls `onSignal` (which asks for the end after the pass in progress).

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace prjtray {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(std::function<void(int)> onSignal, QObject *parent = nullptr);
    ~SignalWatcher() override;

private:
    std::function<void(int)> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace prjtray
