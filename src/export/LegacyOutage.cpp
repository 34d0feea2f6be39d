#include "LegacyOutage.h"

namespace prjtray {

bool LegacyOutage::due() const { return !m_nextAttempt.isValid() || m_clock() >= m_nextAttempt; }

bool LegacyOutage::failed(const QString &message, bool madeUsWait)
{
    const QDateTime now = m_clock();
    const bool starts = !out();
    if (starts) m_since = now;
    m_message = message;
    if (madeUsWait) {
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
    m_message.clear();
    return ends;
}

} // namespace prjtray
