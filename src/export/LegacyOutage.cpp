/*
 * Turns a run of failures and answers into outage starts and ends, retry times and a tally for the
 * log. A valid m_since is the outage itself, so failed() and answered() return true just at the
 * change.
 */
#include "LegacyOutage.h"

#include <utility>

namespace prjtray {

bool LegacyOutage::due() const { return !m_nextAttempt.isValid() || m_clock() >= m_nextAttempt; }

bool LegacyOutage::failed(const QString &message, bool madeUsWait)
{
    const QDateTime now = m_clock();
    const bool starts = !out();
    if (starts) {
        m_since = m_lastLine = now;
        m_attempts = 1;
        m_unlogged = 0;
    } else {
        ++m_attempts;
        ++m_unlogged;
    }
    m_message = message;
    if (madeUsWait) {
        // Failures that waited at 12:00:00 and 12:00:05 give retries at 12:00:05 and 12:00:15.
        m_nextAttempt = now.addSecs(m_waits == 0 ? firstRetrySeconds : retrySeconds);
        ++m_waits;
    } else {
        m_nextAttempt = {};
        m_waits = 0;
    }
    return starts;
}

bool LegacyOutage::answered()
{
    const bool ends = out();
    m_since = {};
    m_nextAttempt = {};
    m_waits = 0;
    m_attempts = m_unlogged = 0;
    m_lastLine = {};
    m_message.clear();
    return ends;
}

int LegacyOutage::attemptsToLog()
{
    const QDateTime now = m_clock();
    // A tally of 0 keeps m_lastLine unmoved.
    if (!out() || m_unlogged == 0 || m_lastLine.secsTo(now) < 60) return 0;
    m_lastLine = now;
    return std::exchange(m_unlogged, 0);
}

} // namespace prjtray
