/*
 * Drives the status window without a user and checks its placement arithmetic, look, transparent
 * mask, menu commands and the way commands wait for a running pass. The fixture joins one window
 * to one ProcessingCycle, so a test starts a pass by hand with Timer2Timer() and finds its effects
 * as soon as that call returns. Message boxes land in a recorder's list, and quitting is replaced
 * by a callback that counts or logs. Tests of ordering append to one list of events and compare
 * the whole list, so an action that is missing, extra or early fails them.
 */
#include "StatusWindow.h"
#include "Dialogs.h"
#include "RecorderDialogs.h"
#include "StepErrorReporter.h"

#include <QApplication>
#include <QBitmap>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <gtest/gtest.h>

using namespace prjtray;
using testsupport::RecorderDialogs;

namespace {

// The members depend on one another in declaration order: the window takes the dialogs, the
// reporter's callback uses the window, and the cycle takes both. Destruction runs in reverse, so
// the cycle is gone before the window it talks to. Keep the order when adding members.
class StatusWindowTest : public ::testing::Test {
protected:
    RecorderDialogs dialogs;
    StatusWindow form{dialogs, QStringLiteral("/nonexistent/")};
    // The lambda holds only `this` and reaches for the window when a step error arrives, not while
    // the fixture is being built.
    StepErrorReporter reporter{[this](const QString &message) { form.showStepError(message); }};
    ProcessingCycle cycle{form.stepUi(), reporter};
    int quits = 0;
    void SetUp() override
    {
        // Tells the window which cycle to ask about a running pass. A window that never gets this
        // call acts on its commands at once, as StatusWindowWithoutACycle checks.
        form.showCycle(cycle);
        form.setQuit([this] { ++quits; });
    }
};

} // namespace

// Each axis is worked out alone. End codes use the work area's far edge: with the taskbar on the
// left, x = 60 + 964 - 204 = 820. Centre codes halve the space left without adding the area's
// origin: (964 - 204) / 2 = 380 and (728 - 43) / 2 = 342.
TEST(PosicionaJanela, placesTheWindowInTheWorkArea)
{
    const QSize screen(1024, 768);
    const QSize window(204, 43);
    const QPoint current(300, 200);
    struct Case {
        const char *name;
        // An empty rectangle makes the placement fall back to the screen size: 1024 - 204 = 820.
        QRect workArea;
        // Horizontal and vertical codes: 1 gives 0, not the work area's edge, 2 centres, 3 aligns
        // with the far edge, and the other values tried here keep that axis of the current
        // position.
        int h, v;
        QPoint expected;
    } cases[] = {
        {"taskbar at the bottom, top right", QRect(0, 0, 1024, 728), 3, 1, QPoint(820, 0)},
        {"taskbar at the top: top is still 0", QRect(0, 40, 1024, 728), 3, 1, QPoint(820, 0)},
        {"taskbar on the left", QRect(60, 0, 964, 768), 3, 1, QPoint(820, 0)},
        {"no work area: the screen from (0, 0)", QRect(), 3, 1, QPoint(820, 0)},
        {"start codes", QRect(60, 40, 964, 728), 1, 1, QPoint(0, 0)},
        {"centre codes are not offset by the work area", QRect(60, 40, 964, 728), 2, 2, QPoint(380, 342)},
        {"odd remainders truncate", QRect(0, 0, 1025, 769), 2, 2, QPoint(410, 363)},
        {"end codes", QRect(0, 40, 1024, 688), 3, 3, QPoint(820, 685)},
        {"other codes leave the position", QRect(0, 0, 1024, 728), 0, 4, current},
        {"one code each", QRect(0, 0, 1024, 728), 7, 3, QPoint(300, 685)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StatusWindow::placement(c.workArea, screen, current, window, c.h, c.v), c.expected)
            << c.name;
}

TEST_F(StatusWindowTest, looksAsDesigned)
{
    EXPECT_EQ(form.windowTitle(), QStringLiteral("VORDELA - MONITOR"));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form.size(), QSize(204, 43));
    EXPECT_EQ(form.processingLabel->text(), QStringLiteral("Processando......"));
    // The window has not been shown yet, so the time line still has its placeholder; the first
    // showing replaces it with a clock time.
    EXPECT_EQ(form.timeLabel->text(), QStringLiteral("Processando......"));
    EXPECT_EQ(form.processingLabel->pos(), QPoint(49, 5));
    EXPECT_EQ(form.timeLabel->pos(), QPoint(49, 23));
    EXPECT_EQ(form.processingLabel->palette().color(QPalette::WindowText), QColor(34, 145, 255));
    EXPECT_TRUE(form.processingLabel->font().bold());

    // Separators are written as "-" so that one comparison checks captions, order and grouping
    // together.
    QStringList captions;
    for (QAction *action : form.popupMenu->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(captions, QStringList({"Restaurar Programa", "Resultado Processamento", "Reiniciar Servidor",
                                     "-", "Fechar Programa"}));
}

TEST_F(StatusWindowTest, firstShowing_placesItTopRight_andShowsTheTime)
{
    form.show();
    const QRect area = form.screen()->availableGeometry();
    // Adds x and width because QRect::right() is one less than that sum. The top is 0 even where
    // the work area starts lower, as with code 1 in placement().
    EXPECT_EQ(form.pos(), QPoint(area.x() + area.width() - form.frameGeometry().width(), 0));
    // The placeholder text does not parse in this format, so a valid time proves that showing the
    // window set it.
    EXPECT_TRUE(QTime::fromString(form.timeLabel->text(), QStringLiteral("HH:mm:ss")).isValid())
        << form.timeLabel->text().toStdString();
    EXPECT_TRUE(dialogs.boxes.isEmpty());
}

TEST_F(StatusWindowTest, keyColourPixels_areMaskedOut_andTheTextLinesShow)
{
    form.show();
    const QRegion mask = form.mask();
    // Must stop the test here: an empty region contains no point, so the pixel checks below would
    // pass without proving anything.
    ASSERT_FALSE(mask.isEmpty());
    // Takes in the first and last pixel of the 204 x 43 window and a point just left of the
    // labels, which start at x = 49.
    for (QPoint p : {QPoint(0, 0), QPoint(20, 20), QPoint(203, 42), QPoint(100, 20), QPoint(48, 10)})
        EXPECT_FALSE(mask.contains(p)) << p.x() << "," << p.y();
    // Every visible pixel lies on one of the two text lines.
    const QRect lines = form.processingLabel->geometry().united(form.timeLabel->geometry());
    // The bounding box encloses every visible pixel, so it is enough to test that one rectangle.
    EXPECT_TRUE(lines.contains(mask.boundingRect())) << "mask outside the labels";
    EXPECT_TRUE(mask.intersects(form.processingLabel->geometry()));
    EXPECT_TRUE(mask.intersects(form.timeLabel->geometry()));
}

TEST_F(StatusWindowTest, closeRequests_hideIt_andThePassesGoOn)
{
    struct Case {
        const char *name;
        std::function<void(StatusWindow &)> request;
    } cases[] = {
        {"Esc",
         [](StatusWindow &f) {
             // sendEvent() delivers the event within the call, so neither keyboard focus nor a
             // running event loop is needed.
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
             QApplication::sendEvent(&f, &esc);
         }},
        {"left click on the upper line",
         [](StatusWindow &f) {
             // Sent to the label, not to the window: the label covers that spot, so this is where
             // a real click would arrive.
             QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                               Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(f.processingLabel, &click);
         }},
        {"left click on the lower line",
         [](StatusWindow &f) {
             QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                               Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(f.timeLabel, &click);
         }},
        {"close request", [](StatusWindow &f) { f.close(); }},
    };
    for (const Case &c : cases) {
        // Shown again for every case, since the one before has hidden it.
        form.show();
        ASSERT_TRUE(form.isVisible());
        c.request(form);
        EXPECT_FALSE(form.isVisible()) << c.name;
    }
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    form.show();
    QApplication::sendEvent(form.processingLabel, &right);
    EXPECT_TRUE(form.isVisible()) << "only a left click hides it";

    form.hide();
    const QString before = form.timeLabel->text();
    // Runs a whole pass with the window hidden; it must not bring the window back, and the timer
    // must be armed for the next pass.
    cycle.Timer2Timer();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(cycle.passTimer().isActive()) << "passes go on while hidden";
    (void)before;
}

// The import's lists are the import runs' own: the window cannot touch them.
TEST_F(StatusWindowTest, restoreShowsTheTimeOfThatShowing)
{
    form.hide();
    // A text no clock can produce, so the check does not depend on a second going by between two
    // showings.
    form.timeLabel->setText(QStringLiteral("antes"));
    form.pmnuiOpenClick();
    EXPECT_TRUE(form.isVisible());
    EXPECT_NE(form.timeLabel->text(), QStringLiteral("antes"));
}

TEST_F(StatusWindowTest, restartRequestedDuringAPass_actsOnlyAfterIt)
{
    QStringList events;
    // Must not run in this test: the reconnection throws first, and the exact list of events below
    // would show the extra entry.
    form.setStarter([&] {
        events << QStringLiteral("start new instance");
        return QString();
    });
    cycle.setSteps({{QStringLiteral("step"), [&] {
                         // Asks for the restart from inside a step, while the pass is running.
                         // "step ends" must still come before "reconnect", which shows that the
                         // request was put off.
                         form.ReiniciarServidor1Click();
                         events << QStringLiteral("step ends");
                     }}});
    form.setConnections(
        [&] {
            events << QStringLiteral("reconnect");
            throw std::runtime_error("servidor parado");
        },
        [&] { events << QStringLiteral("release"); });
    cycle.Timer2Timer();
    // The reconnection fails: the restart says so in the error dialog and ends the program.
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Erro"));
    EXPECT_EQ(dialogs.boxes[0].text,
              QStringLiteral("Não foi Possível Reiniciar a Conexão.\rFinalizando Monitor..."));
    EXPECT_EQ(events, QStringList({"step ends", "reconnect"}))
        << "nothing started after a failed reconnection";
    // The failed restart ends the program through the same quit callback, and just once.
    EXPECT_EQ(quits, 1);
}

// With no cycle attached there is no pass to wait for, so both commands finish inside the click.
// No events are processed before the list is compared, so an action left for later would be
// missing.
TEST(StatusWindowWithoutACycle, restartAndExit_actAtOnce)
{
    RecorderDialogs dialogs;
    QStringList events;
    StatusWindow restarted(dialogs, QStringLiteral("/nonexistent/"));
    restarted.setConnections(
        [&] {
            events << QStringLiteral("reconnect");
            throw std::runtime_error("servidor parado");
        },
        [&] { events << QStringLiteral("release"); });
    restarted.setQuit([&] { events << QStringLiteral("quit after restart"); });
    restarted.ReiniciarServidor1Click();
    StatusWindow ended(dialogs, QStringLiteral("/nonexistent/"));
    ended.setQuit([&] { events << QStringLiteral("quit"); });
    ended.pmnuiExitClick();
    EXPECT_EQ(events, QStringList({"reconnect", "quit after restart", "quit"}));
}

TEST_F(StatusWindowTest, exitChosenDuringAPass_endsAfterThePass)
{
    QStringList events;
    // Replaces the fixture's counter, so that quitting takes its place in the same list as the
    // steps.
    form.setQuit([&] { events << QStringLiteral("quit"); });
    cycle.setSteps({{QStringLiteral("first"),
                     [&] {
                         // Exit is chosen in the first of two steps. The second still runs,
                         // because the exit waits for the end of the pass, not of the step.
                         form.pmnuiExitClick();
                         events << QStringLiteral("first ends");
                     }},
                    {QStringLiteral("second"), [&] { events << QStringLiteral("second"); }}});
    cycle.Timer2Timer();
    EXPECT_EQ(events, QStringList({"first ends", "second", "quit"}));
    EXPECT_TRUE(form.terminating());
}

TEST_F(StatusWindowTest, processedFilesCommand_swallowsErrors)
{
    int calls = 0;
    form.setProcessedFilesWindow([&] {
        ++calls;
        throw std::runtime_error("sem janela");
    });
    form.ResultadoProcessamento1Click();
    // Repeated to show that a failure does not disable the command.
    form.ResultadoProcessamento1Click();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(dialogs.boxes.isEmpty());
}
