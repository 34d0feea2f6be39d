#pragma once
// Cancels an ODBC statement that runs past its limit, from a thread of its own.
//
// Some drivers refuse the statement time-out (MariaDB's ODBC driver answers "Option value
// changed to default (no timeout)") and would wait for a lock for as long as another program
// holds it. SQLCancel from a second thread is ODBC's own way to end such a wait; the
// statement then fails and the caller sees that it was cancelled.
//
// Lifetime: one watchdog per connection; its thread starts at the first arm() and ends with
// the watchdog. A statement armed must be disarmed before it is freed: disarm() returns only
// once no cancel of that statement can still be running.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace prjtray {

class StatementWatchdog {
public:
    StatementWatchdog() = default;
    ~StatementWatchdog();
    StatementWatchdog(const StatementWatchdog &) = delete;
    StatementWatchdog &operator=(const StatementWatchdog &) = delete;

    // From now on, `statement` (an SQLHSTMT) is cancelled once `limit` has passed.
    void arm(void *statement, std::chrono::milliseconds limit);
    // True when the statement was cancelled.
    bool disarm();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    void *m_statement = nullptr;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_cancelled = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace prjtray
