#pragma once
// Whether the legacy source answers, as the export has seen it, and when to look again.
//
// An outage (no data source, the file gone or without its tables, a lock held past the wait,
// a time-out, a source that cannot be written) is a state of the source, not a fault of a
// sale: no control number is drawn while it lasts, and it is reported once when it starts and
// once when it ends; the log has a line a minute while it lasts, with the attempts. A source that
// failed fast is looked at again at the next pass, so the waiting sales go within a pass or
// two of its return; one that made the pass wait (a lock, a time-out) after 5 s and then every
// 10 s, so that the imports keep their one-second rhythm meanwhile.

#include <QDateTime>
#include <QString>
#include <functional>

namespace prjtray {

class LegacyOutage {
public:
    static constexpr int firstRetrySeconds = 5;
    static constexpr int retrySeconds = 10;

    explicit LegacyOutage(std::function<QDateTime()> clock)
        : m_clock(std::move(clock))
    {
    }

    // True when the source may be tried now.
    bool due() const;
    // Records a failure; true when it starts an outage (the caller reports it).
    bool failed(const QString &message, bool madeUsWait);
    // Records that the source answered; true when that ends an outage (the caller reports it).
    bool answered();
    // While out, once a minute after the outage's last line: the failed attempts since that
    // line, which the caller writes; 0 otherwise.
    int attemptsToLog();
    // The failed attempts of the outage in progress, its first included.
    int attempts() const { return m_attempts; }

    bool out() const { return m_since.isValid(); }
    QDateTime since() const { return m_since; } // invalid while the source answers
    QString message() const { return m_message; }

private:
    std::function<QDateTime()> m_clock;
    QDateTime m_since;
    QDateTime m_nextAttempt;
    int m_waits = 0;
    int m_attempts = 0;
    int m_unlogged = 0; // attempts since the outage's last line
    QDateTime m_lastLine;
    QString m_message;
};

} // namespace prjtray
