#pragma once
// Tells a service manager (systemd, through NOTIFY_SOCKET) how the headless monitor is: ready
// once started, alive at the end of every pass, and its one-line status. Keep-alives come from
// the end of a pass and from nothing else, so a pass that hangs stops them and the manager's
// watchdog restarts the monitor. Without NOTIFY_SOCKET every call does nothing.

#include <QString>
#include <functional>

namespace prjtray {

class ServiceNotifier {
public:
    void ready(const QString &status);
    // The status is asked for only under a service manager: nothing is built for no one.
    void passEnded(const std::function<QString()> &status);
    void stopping();

private:
    void send(const QByteArray &message);
    bool m_failed = false;
    const bool m_managed = qEnvironmentVariableIsSet("NOTIFY_SOCKET");
};

} // namespace prjtray
