/*
 * Checks the pass loop with small recording steps in place of the real ones. A pass is started
 * directly through Timer2Timer, or by the live timer while spin runs the event loop. The steps run
 * in order with the timer stopped, errors that escape them go to the reporter, and the timer is
 * armed again at the end. Work handed to afterPass during a pass waits for that end.
 */
#include "ProcessingCycle.h"
#include "RecorderUi.h"
#include "StepErrorReporter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

using namespace prjtray;
using testsupport::RecorderUi;

namespace {

// Runs the event loop until `done` holds or `ms` pass.
void spin(const std::function<bool()> &done, int ms)
{
    // The condition is asked before each round of up to 20 ms. A handler that runs longer is not
    // cut short, so the wait can exceed ms.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The two lists grow together, one entry in each per step run, so equal positions belong to the
// same step.
struct Recorded {
    QStringList calls;
    QList<bool> timerActiveInStep;
};

} // namespace

TEST(ProcessingCycle, aPass_runsTheStepsInOrderWithTheTimerOff_andRearmsIt)
{
    RecorderUi ui;
    QStringList shown;
    StepErrorReporter reporter([&](const QString &m) { shown << m; });
    ProcessingCycle cycle(ui, reporter);
    Recorded rec;
    // name is captured by value because the parameter is gone once this lambda returns, while the
    // step runs later; rec and cycle live as long as the test.
    auto step = [&](const char *name) {
        return ProcessingCycle::Step{QString::fromLatin1(name), [&, name] {
                                         rec.calls << QString::fromLatin1(name);
                                         rec.timerActiveInStep << cycle.passTimer().isActive();
                                     }};
    };
    cycle.setSteps({step("ProcessaProdutos"), step("ProcessaClientes"), step("ProcessarVendas"),
                    step("AtualizaEstoque")});
    QList<QTime> times;
    QObject::connect(&cycle, &ProcessingCycle::passFinished, [&](const QTime &t) { times << t; });

    EXPECT_TRUE(cycle.passTimer().isActive()) << "live from creation";
    EXPECT_EQ(cycle.passTimer().interval(), 1000);
    cycle.Timer2Timer();
    EXPECT_EQ(rec.calls,
              QStringList({"ProcessaProdutos", "ProcessaClientes", "ProcessarVendas", "AtualizaEstoque"}));
    EXPECT_EQ(rec.timerActiveInStep, QList<bool>({false, false, false, false}));
    EXPECT_TRUE(cycle.passTimer().isActive());
    EXPECT_EQ(times.size(), 1);
    EXPECT_GE(ui.eventPumps, 1) << "pending events run at the end of a pass";
    EXPECT_TRUE(shown.isEmpty());
}

TEST(ProcessingCycle, passesRunAboutOnceASecond_evenWhenAStepIsSlow_andNeverNest)
{
    RecorderUi ui;
    StepErrorReporter reporter;
    ProcessingCycle cycle(ui, reporter);
    int depth = 0, maxDepth = 0, passes = 0;
    QElapsedTimer clock;
    QList<qint64> starts, ends;
    // Set for 1.6 s when the first pass ends. Timers fire in the order they fall due, however
    // late a busy machine lets the loop run: the next pass must come first.
    QTimer late;
    late.setSingleShot(true);
    late.setTimerType(Qt::PreciseTimer);
    late.setInterval(1600);
    bool lateFired = false, nextPassLate = false;
    QObject::connect(&late, &QTimer::timeout, [&] { lateFired = true; });
    QObject::connect(&cycle, &ProcessingCycle::passFinished, [&] {
        // The step has already counted itself when passFinished comes, so 1 means the first pass
        // and the timer is started just once.
        if (passes == 1) late.start();
    });
    cycle.setSteps({{QStringLiteral("slow"), [&] {
                         // The step pumps events for 1.5 s, longer than the 1000 ms interval. A
                         // pass timer left on would fire inside it, start a second pass and bring
                         // depth to 2.
                         ++depth;
                         maxDepth = std::max(maxDepth, depth);
                         // Read at the start of the second pass, when passes is still 1; reading
                         // it later would let the 1.6 s timer fire during the step itself.
                         if (passes == 1) nextPassLate = lateFired;
                         starts << clock.elapsed();
                         // Lets events run for 1.5 s, as a step that pumps per line does.
                         spin([] { return false; }, 1500);
                         ends << clock.elapsed();
                         --depth;
                         ++passes;
                     }}});
    clock.start();
    spin([&] { return passes >= 2; }, 120000); // a net only
    ASSERT_GE(passes, 2);
    EXPECT_EQ(maxDepth, 1);
    // 900 leaves room below the 1000 ms interval for a timer that fires a little early, as Qt's
    // coarse timers may.
    EXPECT_GE(starts[1] - ends[0], 900) << "the next pass starts a second after the previous one ended";
    EXPECT_FALSE(nextPassLate) << "and before 1.6 s have passed (" << starts[1] - ends[0] << " ms)";
}

TEST(ProcessingCycle, anEscapingError_isReportedOnce_andTheLaterStepsAndPassesStillRun)
{
    RecorderUi ui;
    QStringList shown;
    StepErrorReporter reporter([&](const QString &m) { shown << m; });
    ProcessingCycle cycle(ui, reporter);
    QStringList calls;
    bool failing = true;
    cycle.setSteps({{QStringLiteral("import"),
                     [&] {
                         calls << QStringLiteral("import");
                         // The exception leaves the step, so the cycle has to catch it around each
                         // step for the export to run in the same pass.
                         if (failing) throw std::runtime_error("Arquivo travado");
                     }},
                    {QStringLiteral("export"), [&] { calls << QStringLiteral("export"); }}});

    cycle.Timer2Timer();
    cycle.Timer2Timer();
    cycle.Timer2Timer();
    EXPECT_EQ(calls.count(QStringLiteral("export")), 3) << "the steps after the failing one still run";
    EXPECT_EQ(shown, QStringList({"Arquivo travado."})) << "shown once, with the full stop";
    EXPECT_TRUE(cycle.passTimer().isActive());

    // A clean pass makes the reporter forget the error. Passes 1 to 3 show it once, pass 4 is
    // clean and pass 5 shows it again, which makes two.
    failing = false;
    cycle.Timer2Timer(); // a pass without the error
    failing = true;
    cycle.Timer2Timer();
    EXPECT_EQ(shown.size(), 2) << "after a clean pass the same error is shown again";
}

TEST(ProcessingCycle, afterPass_waitsForThePassInProgress)
{
    RecorderUi ui;
    StepErrorReporter reporter;
    ProcessingCycle cycle(ui, reporter);
    QStringList events;
    cycle.setSteps({{QStringLiteral("step"), [&] {
                         // Handed over from inside a running step, the callback must wait even for
                         // the rest of that step, so "step ends" is recorded first.
                         cycle.afterPass([&] { events << QStringLiteral("restart"); });
                         events << QStringLiteral("step ends");
                     }}});
    cycle.Timer2Timer();
    EXPECT_EQ(events, QStringList({"step ends", "restart"}));

    cycle.afterPass([&] { events << QStringLiteral("now"); });
    EXPECT_EQ(events.last(), QStringLiteral("now")) << "outside a pass it runs at once";
}

TEST(StepErrorReporter, fullStopRule)
{
    // A full stop is added after a letter or a digit. Text ending in a full stop, an exclamation
    // mark or a bracket stays as it is, and so does empty text.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {{"Tabela travada", "Tabela travada."}, {"Falhou!", "Falhou!"}, {"Fim.", "Fim."},
                 {"erro (2013)", "erro (2013)"},        {"erro 5", "erro 5."},  {"", ""}};
    for (const Case &c : cases)
        EXPECT_EQ(StepErrorReporter::withFullStop(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
