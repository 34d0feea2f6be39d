#pragma once
// The status window: a small borderless window at the top right of the work area that shows
// "Processando......" and the time of the last pass, with the pop-up menu of the monitor.
//
// Every pixel of the key colour RGB(0, 128, 0) is see-through: a window mask computed from
// the rendered labels, recomputed when a label changes, so that only the two text lines show
// and clicks fall through elsewhere. A close request hides the window; the cycle goes on.
//
// The window is the GUI's face of the steps (message boxes, the lower label) and shows the
// monitor's processing cycle, which it does not own. Commands that must not cut into a
// running step (restart, end) wait for the end of the pass.

#include "ProcessingCycle.h"
#include "StepUi.h"

#include <QLabel>
#include <QMenu>
#include <QWidget>
#include <functional>

namespace prjtray {
class Dialogs;

// The old platform's TForm1 (unit untTrays).
class StatusWindow : public QWidget {
    Q_OBJECT
public:
    // `executableFolder`: where the restart command finds "prjTray".
    StatusWindow(Dialogs &dialogs, const QString &executableFolder, QWidget *parent = nullptr);
    ~StatusWindow() override = default;

    QMenu *popupMenu; // PopupMenu1
    QAction *pmnuiOpen;
    QAction *ResultadoProcessamento1;
    QAction *ReiniciarServidor1;
    QAction *menuSeparator; // N1
    QAction *pmnuiExit;
    QLabel *processingLabel; // lbl1: "Processando......"
    QLabel *timeLabel;       // Label1: the time of the last pass or sale

    StepUi &stepUi() { return m_stepUi; }
    // The cycle whose passes the lower label shows and after whose pass the restart and the
    // end wait. Until it is given, they act at once.
    void showCycle(ProcessingCycle &cycle);
    // An error that escaped a step, in the one non-modal box.
    void showStepError(const QString &message);

    // Places the window in the work area: horizontal and vertical codes 1 (start), 2
    // (centre, not offset by the work area's start) and 3 (end); other codes leave it.
    void PosicionaJanela(int horizontal, int vertical);
    // The arithmetic of PosicionaJanela. `workArea` null: the screen from (0, 0).
    static QPoint placement(const QRect &workArea, const QSize &screen, const QPoint &current,
                            const QSize &window, int horizontal, int vertical);

    void pmnuiOpenClick();
    void ResultadoProcessamento1Click();
    void ReiniciarServidor1Click();
    void pmnuiExitClick();
    void lbl1Click();

    // The processed-files window, created on first use by whoever provides it.
    void setProcessedFilesWindow(std::function<void()> show) { m_showProcessedFiles = std::move(show); }
    // What the restart does with the program's connections: `reconnect` closes and opens
    // them again (throws with the reason when it cannot), `release` lets them go before the
    // new instance starts. Without them the restart fails and ends the program.
    void setConnections(std::function<void()> reconnect, std::function<void()> release)
    {
        m_reconnect = std::move(reconnect);
        m_release = std::move(release);
    }
    // Starts the new instance of a restart; returns an error text, empty on success.
    void setStarter(std::function<QString()> starter) { m_starter = std::move(starter); }
    // Ends the program once control is back in the main loop (tests replace it).
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }

    bool terminating() const { return m_terminating; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class GuiStepUi : public StepUi {
    public:
        explicit GuiStepUi(StatusWindow &form)
            : m_form(form)
        {
        }
        void showMessage(const QString &text) override;
        void processEvents() override;
        void showSaleTime(const QTime &time) override;

    private:
        StatusWindow &m_form;
        EventPace m_pace;
    };

    void FormShow();
    void FormActivate();
    void setLowerLabel(const QString &text);
    void updateMask();
    void restartNow();
    void terminate();
    void afterPass(std::function<void()> action);
    QString startNewInstance();

    Dialogs &m_dialogs;
    QString m_executableFolder;
    GuiStepUi m_stepUi;
    ProcessingCycle *m_cycle = nullptr;
    std::function<void()> m_showProcessedFiles;
    std::function<void()> m_reconnect;
    std::function<void()> m_release;
    std::function<QString()> m_starter;
    std::function<void()> m_quit;
    bool m_visible = false;
    bool m_placedOnce = false;
    bool m_terminating = false;
    bool m_restartPending = false;
};

} // namespace prjtray
