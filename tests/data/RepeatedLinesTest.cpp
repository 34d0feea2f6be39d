/*
 * Plays a log of repeated lines through RepeatedLines on a simulated clock and compares everything
 * it writes with the expected list. Each case is a list of passes, a pass being the lines seen in
 * that second; run() feeds them in and closes each pass, and an empty pass is what shows that a
 * line has stopped. The expected texts take their times from at(), counted from the same start.
 */
#include "RepeatedLines.h"

#include <gtest/gtest.h>

using prjtray::RepeatedLines;

namespace {

const QDateTime start(QDate(2026, 12, 18), QTime(21, 0));

QString at(int seconds) { return start.addSecs(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Passes a second apart, each writing its lines and ending; every line written, in order.
QStringList run(const QList<QStringList> &passes)
{
    // A new object for each run, so no counts carry over between cases.
    RepeatedLines repeats;
    QStringList written;
    for (qsizetype second = 0; second < passes.size(); ++second) {
        const QDateTime now = start.addSecs(second);
        for (const QString &line : passes[second]) written << repeats.line(line, now);
        // Called for empty passes too, with the time its lines had; without it a vanished line
        // would never get its "Cessou".
        written << repeats.passEnded(now);
    }
    return written;
}

QList<QStringList> repeated(const QStringList &lines, int passes)
{
    return QList<QStringList>(passes, lines);
}

} // namespace

TEST(RepeatedLines, aLineAtEveryPass_isWrittenWhenItStarts_onceAMinuteWithItsCount_andWhenItStops)
{
    // "%1" in a line (a file's name) is counted as it stands.
    const QString a = QStringLiteral("Importação de clientes: lote%1.txt sem conexão");
    const QString b = QStringLiteral("Erro no processamento: Can't connect");
    QStringList tenMinutes = {a};
    // Each "Ainda" counts its own minute only, so the ninth says 60 since 21:08:00. Both values go
    // into one arg() call because chained calls would replace the %1 inside the line itself.
    for (int minute = 1; minute <= 9; ++minute)
        tenMinutes << QStringLiteral("Ainda: %1 (repetida 60 vezes desde %2)").arg(a, at((minute - 1) * 60));
    // Passes 0 to 599 hold the line and pass 600 is empty, so the tenth minute gets this closing
    // total instead of another "Ainda".
    tenMinutes << QStringLiteral("Cessou: %1 (600 vezes desde %2)").arg(a, at(0));

    struct Case {
        const char *name;
        QList<QStringList> passes;
        QStringList expected;
    } cases[] = {
        {"once", {{a}, {}, {}}, {a}},
        {"twice in one pass, then gone",
         {{a, a}, {}},
         {a, QStringLiteral("Cessou: %1 (2 vezes desde %2)").arg(a, at(0))}},
        {"ten minutes, then gone", repeated({a}, 600) << QStringList(), tenMinutes},
        {"two together share a line",
         repeated({a, b}, 120) << QStringList(),
         {a, b,
          QStringLiteral("Ainda: %1 (repetida 60 vezes desde %3) | %2 (repetida 60 vezes desde %3)")
              .arg(a, b, at(0)),
          QStringLiteral("Cessou: %1 (120 vezes desde %3) | %2 (120 vezes desde %3)").arg(a, b, at(0))}},
        {"one a pass after the other: counted together",
         QList<QStringList>{{b}} << repeated({a, b}, 70) << QStringList(),
         {b, a,
          QStringLiteral("Ainda: %1 (repetida 60 vezes desde %3) | %2 (repetida 59 vezes desde %4)")
              .arg(b, a, at(0), at(1)),
          QStringLiteral("Cessou: %1 (71 vezes desde %3) | %2 (70 vezes desde %4)").arg(b, a, at(0), at(1))}},
        {"back after a pass without it: a new start",
         {{a}, {a}, {}, {a}},
         {a, QStringLiteral("Cessou: %1 (2 vezes desde %2)").arg(a, at(0)), a}},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.passes), c.expected) << c.name;
}
