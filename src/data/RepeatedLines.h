#pragma once
// The log lines of a condition that lasts and comes back at every pass (the local server down,
// a file waiting for it, the same step error): the first is written, the repeats are counted;
// once a minute one line gives the counts of those still repeating, and when a pass ends
// without one that had repeated, one line says it stopped. A line that comes once is written
// once, as before. A night of outage then costs a line a minute instead of several a second,
// and the log's 5 MB × 3 keep the day's history.
//
// Pure: it is given the time and returns the lines to write, in order. With "A" at every pass,
// a second apart, from 00:00:00 to 00:01:04:
//   00:00:00  line("A") ⇒ {"A"}; passEnded ⇒ {}
//   00:00:01 .. 00:00:59  line("A") ⇒ {}; passEnded ⇒ {}
//   00:01:00  line("A") ⇒ {}; passEnded ⇒ {"Ainda: A (repetida 60 vezes desde 2026-12-18 00:00:00)"}
//   00:01:05, a pass without it: passEnded ⇒ {"Cessou: A (65 vezes desde 2026-12-18 00:00:00)"}
// Lines counted in the same minute, or stopping in the same pass, share one line, joined by
// " | ": the lines of one outage that started a pass or two apart make one line a minute.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

namespace prjtray {

class RepeatedLines {
public:
    static constexpr int periodSeconds = 60;

    // `text` happened at `now`: the lines to write (itself, the first time).
    QStringList line(const QString &text, const QDateTime &now);
    // A pass ended at `now`: the lines to write (the minute's counts, the ones that stopped).
    QStringList passEnded(const QDateTime &now);

private:
    struct Repeats {
        QDateTime first;       // its first time
        QDateTime lastWritten; // its last line: the first, or the last count
        int total = 1;
        int sinceWritten = 0;
        bool inThisPass = true;
    };
    QStringList m_order; // first times in order: the lines are written in that order
    QHash<QString, Repeats> m_lines;
};

} // namespace prjtray
