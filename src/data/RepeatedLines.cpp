#include "RepeatedLines.h"

namespace prjtray {

namespace {

// With its date: an outage may last past midnight.
QString stamp(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

QStringList RepeatedLines::line(const QString &text, const QDateTime &now)
{
    const auto it = m_lines.find(text);
    if (it != m_lines.end()) {
        ++it->total;
        ++it->sinceWritten;
        it->inThisPass = true;
        return {};
    }
    m_lines.insert(text, {.first = now, .lastWritten = now});
    m_order.append(text);
    return {text};
}

QStringList RepeatedLines::passEnded(const QDateTime &now)
{
    QStringList still, stopped, order;
    bool minuteUp = false;
    for (const QString &text : std::as_const(m_order)) {
        Repeats &r = m_lines[text];
        if (!r.inThisPass) {
            // One argument list: a line may hold "%1" of its own (a file's name).
            if (r.total > 1)
                stopped << QStringLiteral("%1 (%2 vezes desde %3)")
                               .arg(text, QString::number(r.total), stamp(r.first));
            m_lines.remove(text);
            continue;
        }
        r.inThisPass = false;
        order << text;
        minuteUp = minuteUp || (r.sinceWritten > 0 && r.lastWritten.secsTo(now) >= periodSeconds);
    }
    m_order = order;
    // The lines of one outage start a pass or two apart: their counts go together, in one line
    // a minute, not one each a second apart.
    for (const QString &text : std::as_const(m_order)) {
        Repeats &r = m_lines[text];
        if (!minuteUp || r.sinceWritten == 0) continue;
        still << QStringLiteral("%1 (repetida %2 vezes desde %3)")
                     .arg(text, QString::number(r.sinceWritten), stamp(r.lastWritten));
        r.lastWritten = now;
        r.sinceWritten = 0;
    }
    QStringList lines;
    if (!still.isEmpty()) lines << QStringLiteral("Ainda: ") + still.join(QStringLiteral(" | "));
    if (!stopped.isEmpty()) lines << QStringLiteral("Cessou: ") + stopped.join(QStringLiteral(" | "));
    return lines;
}

} // namespace prjtray
