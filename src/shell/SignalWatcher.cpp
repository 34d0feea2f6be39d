/*
 * Carries SIGTERM and SIGINT into the event loop through a socket pair kept at file level, where a
 * plain signal handler can reach it. The pair must exist before the handlers are installed, and
 * default handling must return before it is closed. The descriptors are shared, so only one
 * watcher may live at a time.
 */
#include "SignalWatcher.h"

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace prjtray {

namespace {
int pipeFds[2] = {-1, -1};

void handler(int signal)
{
    const char byte = static_cast<char>(signal);
    (void)!::write(pipeFds[1], &byte, 1);
}
} // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal, QObject *parent)
    : QObject(parent)
    , m_onSignal(std::move(onSignal))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // Several signals may be waiting; the nonblocking read fails once the pair is empty,
        // ending the loop.
        while (::read(pipeFds[0], &byte, 1) == 1)
            if (m_onSignal) m_onSignal(byte);
    });
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

SignalWatcher::~SignalWatcher()
{
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    m_notifier.reset();
    for (int &fd : pipeFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

} // namespace prjtray
