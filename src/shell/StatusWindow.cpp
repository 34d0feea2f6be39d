/*
 * Shows two lines of text on a borderless window, masks away the pixels around them and carries
 * the monitor's menu commands. Times come from the cycle's passFinished signal, from a step's
 * showSaleTime() and from the window becoming visible; they all go through setLowerLabel(), which
 * also rebuilds the mask. Escape, a left click on a label and a close request end in closeEvent(),
 * which only hides; the way out is terminate(). Restart and end are handed to afterPass(), because
 * processEvents() inside a step can deliver a menu click halfway through it.
 */
#include "StatusWindow.h"

#include "AppTitle.h"
#include "DbError.h"
#include "Dialogs.h"
#include "Log.h"
#include "Regional.h"

#include <QApplication>
#include <QBitmap>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>

namespace prjtray {

namespace {

// The window background, the label backgrounds and the comparison in updateMask() must share this
// exact value; a background in another shade would stay visible as a solid block.
const QColor keyColour(0, 128, 0);
const QColor textColour(34, 145, 255);

// Both labels start with the same text; the lower one keeps it until FormShow(), a pass or a sale
// writes a time. The parent owns the label, so nothing here deletes it.
QLabel *makeLabel(QWidget *parent, const QString &name, int top)
{
    auto *label = new QLabel(QStringLiteral("Processando......"), parent);
    label->setObjectName(name);
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(11);
    font.setBold(true);
    // Crisp edges: blended pixels would show as a green fringe around the see-through key colour.
    font.setStyleStrategy(QFont::NoAntialias);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, textColour);
    palette.setColor(QPalette::Window, keyColour);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
    label->move(49, top);
    return label;
}

QString longTimeNow() { return Regional::current().longTime(QTime::currentTime()); }

} // namespace

// The text goes to the log before the box opens, so it is on record even while the box is still on
// screen.
void StatusWindow::GuiStepUi::showMessage(const QString &text)
{
    Log::write(QStringLiteral("Mensagem: ") + text);
    m_form.m_dialogs.modal(&m_form, Dialogs::Kind::Plain, appTitle(), text);
}

// Steps may call this often: events are handled only when the pace says it is due. Handling them
// here means that slots of this window can run while the calling step is still on the stack.
void StatusWindow::GuiStepUi::processEvents()
{
    if (m_pace.due()) QCoreApplication::processEvents();
}

void StatusWindow::GuiStepUi::showSaleTime(const QTime &time)
{
    m_form.setLowerLabel(Regional::current().longTime(time));
}

// The step interface gets a reference to a window still under construction, which works because it
// only stores it. Labels, menu and actions are children of the window and go with it.
StatusWindow::StatusWindow(Dialogs &dialogs, const QString &executableFolder, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
    , m_dialogs(dialogs)
    , m_executableFolder(executableFolder)
    , m_stepUi(*this)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("VORDELA - MONITOR"));
    setFixedSize(204, 43);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, keyColour);
    setPalette(palette);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    popupMenu = new QMenu(this);
    popupMenu->setObjectName(QStringLiteral("PopupMenu1"));
    pmnuiOpen =
        popupMenu->addAction(QStringLiteral("Restaurar Programa"), this, &StatusWindow::pmnuiOpenClick);
    ResultadoProcessamento1 = popupMenu->addAction(QStringLiteral("Resultado Processamento"), this,
                                                   &StatusWindow::ResultadoProcessamento1Click);
    ReiniciarServidor1 = popupMenu->addAction(QStringLiteral("Reiniciar Servidor"), this,
                                              &StatusWindow::ReiniciarServidor1Click);
    menuSeparator = popupMenu->addSeparator();
    pmnuiExit = popupMenu->addAction(QStringLiteral("Fechar Programa"), this, &StatusWindow::pmnuiExitClick);
    pmnuiOpen->setObjectName(QStringLiteral("pmnuiOpen"));
    ResultadoProcessamento1->setObjectName(QStringLiteral("ResultadoProcessamento1"));
    ReiniciarServidor1->setObjectName(QStringLiteral("ReiniciarServidor1"));
    menuSeparator->setObjectName(QStringLiteral("N1"));
    pmnuiExit->setObjectName(QStringLiteral("pmnuiExit"));

    // The rows fit the fixed 204 x 43 window: at the minimum label size of 107 x 13 they span x 49
    // to 156 and y 5 to 18 and 23 to 36.
    processingLabel = makeLabel(this, QStringLiteral("lbl1"), 5);
    timeLabel = makeLabel(this, QStringLiteral("Label1"), 23);
    for (QLabel *label : {processingLabel, timeLabel}) label->installEventFilter(this);
    // Needs both labels to exist already, since setLowerLabel() ends in updateMask(), which
    // renders the two of them.
    setLowerLabel(timeLabel->text());
    processingLabel->resize(qMax(107, processingLabel->sizeHint().width()),
                            qMax(13, processingLabel->sizeHint().height()));

    // Centred at the first showing, before the move to the top right.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

// Keeps a plain pointer, so the cycle must live as long as the window may still use it. From here
// on afterPass() waits for the cycle instead of acting at once.
void StatusWindow::showCycle(ProcessingCycle &cycle)
{
    m_cycle = &cycle;
    connect(&cycle, &ProcessingCycle::passFinished, this,
            [this](const QTime &time) { setLowerLabel(Regional::current().longTime(time)); });
}

// Writes no log line itself, unlike showMessage(), and does not hold up the caller until the user
// answers.
void StatusWindow::showStepError(const QString &message)
{
    m_dialogs.nonModalError(this, appTitle(), message);
}

// Without a cycle the action runs before this returns, so callers must have set their flags
// beforehand.
void StatusWindow::afterPass(std::function<void()> action)
{
    if (m_cycle)
        m_cycle->afterPass(std::move(action));
    else
        action();
}

// Each axis is computed on its own, and an unknown code keeps the current coordinate. With a 1920
// x 1040 area at (0, 0) and a 204 x 43 window, horizontal 3 gives 1920 - 204 = 1716 and 2 gives
// 858; vertical 3 gives 1040 - 43 = 997 and 2 gives 997 / 2 = 498, rounded down.
QPoint StatusWindow::placement(const QRect &workArea, const QSize &screen, const QPoint &current,
                               const QSize &window, int horizontal, int vertical)
{
    // Right and bottom are exclusive edges, as the old work-area rectangle had them.
    const QRect area = workArea.isNull() ? QRect(QPoint(0, 0), screen) : workArea;
    const int left = area.x(), right = area.x() + area.width();
    const int top = area.y(), bottom = area.y() + area.height();
    QPoint at = current;
    switch (horizontal) {
    case 1:
        at.setX(0);
        break;
    case 2:
        at.setX((right - left - window.width()) / 2);
        break;
    case 3:
        at.setX(right - window.width());
        break;
    default:
        break;
    }
    switch (vertical) {
    case 1:
        at.setY(0);
        break;
    case 2:
        at.setY((bottom - top - window.height()) / 2);
        break;
    case 3:
        at.setY(bottom - window.height());
        break;
    default:
        break;
    }
    return at;
}

// Uses the screen the window is on and falls back to the primary one. With no screen at all the
// null work area makes placement() use the empty screen size.
void StatusWindow::PosicionaJanela(int horizontal, int vertical)
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect workArea = screen ? screen->availableGeometry() : QRect();
    const QSize screenSize = screen ? screen->geometry().size() : QSize(0, 0);
    const QPoint at = placement(workArea, screenSize, pos(), frameGeometry().size(), horizontal, vertical);
    move(at.x(), y()); // left before top, two moves
    move(at.x(), at.y());
}

// Every activation puts the window back at the top right, so a position it was given in between
// does not last.
void StatusWindow::FormActivate()
{
    PosicionaJanela(3, 1);
    m_stepUi.processEvents();
}

// Until the next pass or sale the lower line shows the moment of showing. Exceptions are caught
// here because this runs inside a Qt event handler, which must not throw.
void StatusWindow::FormShow()
{
    try {
        setLowerLabel(longTimeNow());
        m_stepUi.processEvents();
    } catch (const std::exception &e) {
        m_dialogs.modal(this, Dialogs::Kind::Plain, appTitle(),
                        QStringLiteral("AQUI TEM ERRO 25:") + messageOf(e));
    }
}

// The order matters: the size hint depends on the new text, and the mask on the new size and
// pixels. With the old mask left in place, parts of the new digits would be cut off. The label
// never gets smaller than 107 x 13.
void StatusWindow::setLowerLabel(const QString &text)
{
    timeLabel->setText(text);
    timeLabel->resize(qMax(107, timeLabel->sizeHint().width()), qMax(13, timeLabel->sizeHint().height()));
    updateMask();
}

void StatusWindow::updateMask()
{
    // Render the labels over the key colour and keep every pixel that is not the key colour.
    QImage image(size(), QImage::Format_RGB32);
    image.fill(keyColour);
    for (QLabel *label : {processingLabel, timeLabel}) {
        if (!label) continue;
        label->render(&image, label->pos(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    }
    // MaskInColor: as a QBitmap the key-colour pixels become color0, the see-through ones.
    setMask(QBitmap::fromImage(image.createMaskFromColor(keyColour.rgb(), Qt::MaskInColor)));
}

// Placement here happens once; later showings rely on FormActivate() for it. FormShow() runs at
// each change to visible.
void StatusWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_visible) return; // only a change from hidden to visible is a showing
    m_visible = true;
    if (!m_placedOnce) {
        // Without a window manager no activation arrives: place the window at its first showing too.
        m_placedOnce = true;
        PosicionaJanela(3, 1);
    }
    FormShow();
}

void StatusWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for example on minimising. The flag then
    // stays set, so the matching show event does not count as a new showing and the time is left
    // alone.
    if (!event->spontaneous()) m_visible = false;
}

// Refusing the event keeps the window object alive, so pmnuiOpenClick() can show the same window
// again.
void StatusWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    hide();
}

void StatusWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

void StatusWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The event also arrives when the window loses activation; the second test lets only the gain
    // through.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

// popup() returns at once, where exec() would keep a nested event loop running inside this
// handler.
void StatusWindow::contextMenuEvent(QContextMenuEvent *event) { popupMenu->popup(event->globalPos()); }

// Installed on both labels, which would otherwise get the presses themselves. A left press is
// consumed and hides the window; other buttons go on to normal handling.
bool StatusWindow::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == processingLabel || watched == timeLabel) && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        lbl1Click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void StatusWindow::lbl1Click() { close(); }

void StatusWindow::pmnuiOpenClick()
{
    // On X11 the taskbar entry follows the window itself; there is no separate application window to hide.
    show();
    raise();
    activateWindow();
}

// Does nothing until a callback is set. What the callback throws stops here, so it cannot travel
// into Qt's signal code.
void StatusWindow::ResultadoProcessamento1Click()
{
    try {
        if (m_showProcessedFiles) m_showProcessedFiles();
    } catch (const std::exception &e) {
        Log::write(QStringLiteral("Resultado Processamento: ") + messageOf(e));
    } catch (...) {
    }
}

// Repeated clicks are dropped while a restart is waiting or running and once the end has begun.
// The flag is set before afterPass(), which may run restartNow() at once: set afterwards, it would
// undo the reset made there when the new instance fails to start.
void StatusWindow::ReiniciarServidor1Click()
{
    if (m_restartPending || m_terminating) return;
    m_restartPending = true;
    // Closing the connection under a running statement crashes the client library.
    afterPass([this] { restartNow(); });
}

// Runs reconnect, success box, release and start in that order. A start that returns an error text
// leaves this instance running with its timer on again; a successful start and a caught exception
// both lead to terminate().
void StatusWindow::restartNow()
{
    if (m_cycle) m_cycle->passTimer().stop(); // this instance is handing over: no pass inside the dialogs
    try {
        // A missing callback takes the same route as a failed reconnect: log line, error box, end
        // of the program.
        if (!m_reconnect || !m_release) throw std::runtime_error("módulo de dados ausente");
        m_reconnect();
        m_dialogs.modal(this, Dialogs::Kind::Information, QStringLiteral("Informação"),
                        QStringLiteral("Conexão Reiniciada Com Sucesso.\r"));
        // The new instance opens its own connections; ours must not linger in it or here.
        m_release();
        const QString error = m_starter ? m_starter() : startNewInstance();
        if (!error.isEmpty()) {
            Log::write(QStringLiteral("Não foi possível iniciar a nova instância: ") + error);
            m_dialogs.modal(this, Dialogs::Kind::Error, QStringLiteral("Erro"),
                            QStringLiteral("Não foi possível iniciar uma nova instância do monitor: %1\r"
                                           "O monitor continua em execução.")
                                .arg(error));
            // Clearing the flag makes the menu command usable again; otherwise later clicks would
            // be ignored.
            m_restartPending = false;
            if (m_cycle) m_cycle->passTimer().start();
            return;
        }
        Log::write(QStringLiteral("Reiniciado: nova instância iniciada"));
    } catch (const std::exception &e) {
        Log::write(QStringLiteral("Não foi possível reiniciar a conexão: ") + messageOf(e));
        m_dialogs.modal(this, Dialogs::Kind::Error, QStringLiteral("Erro"),
                        QStringLiteral("Não foi Possível Reiniciar a Conexão.\rFinalizando Monitor..."));
    }
    terminate();
}

// The folder must end with a separator, since none is added: "/opt/monitor/" gives
// "/opt/monitor/prjTray". The child is detached, so it outlives this process, and it inherits the
// environment plus this process's id. An empty result means it started.
QString StatusWindow::startNewInstance()
{
    QProcess process;
    process.setProgram(m_executableFolder + QStringLiteral("prjTray"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PRJTRAY_REPLACES"),
                       QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(environment);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) return process.errorString();
    return {};
}

void StatusWindow::pmnuiExitClick()
{
    m_stepUi.processEvents();
    terminate();
}

// The flag is set at once, although the exit may wait for the pass, so a restart clicked in the
// meantime is refused.
void StatusWindow::terminate()
{
    m_terminating = true;
    afterPass([this] {
        if (m_quit)
            m_quit();
        else
            QCoreApplication::exit(0);
    });
}

} // namespace prjtray
