/*
 * A single thread sleeps until a statement is armed, then until its deadline, and cancels it if
 * disarm() has not come first. The mutex guards all the state shared with callers.
 */
#include "StatementWatchdog.h"

#include <sql.h>

namespace prjtray {

StatementWatchdog::~StatementWatchdog()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void StatementWatchdog::arm(void *statement, std::chrono::milliseconds limit)
{
    {
        const std::lock_guard lock(m_mutex);
        m_statement = statement;
        m_deadline = std::chrono::steady_clock::now() + limit;
        m_cancelled = false;
        // The new thread blocks on the mutex until arm() releases it, so it sees the statement and
        // deadline complete.
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
}

bool StatementWatchdog::disarm()
{
    // The cancel runs under the mutex: once we hold it, none is under way.
    const std::lock_guard lock(m_mutex);
    m_statement = nullptr;
    return m_cancelled;
}

void StatementWatchdog::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (!m_statement) {
            m_wake.wait(lock);
            continue;
        }
        // Rechecked because disarm() or a new arm() may get the mutex between the time-out and
        // this thread's waking.
        if (m_wake.wait_until(lock, m_deadline) == std::cv_status::timeout && m_statement &&
            std::chrono::steady_clock::now() >= m_deadline) {
            SQLCancel(static_cast<SQLHSTMT>(m_statement));
            m_cancelled = true;
            m_statement = nullptr;
        }
    }
}

} // namespace prjtray
