/*
 * Runs the small see-through monitor window and the commands of its pop-up menu. Showing and
 * activation events place the window and set the time; closing it merely hides it, and the menu or
 * another caller can bring it back. A change of the lower text passes through setLowerLabel(), so
 * that text, label size and window mask stay in step. Restart and exit both pass through
 * afterPass(), which needs showCycle() to have been called if it is to wait for a running pass.
 */
#include "untTrays.h"

#include "AppTitle.h"
#include "DbError.h"
#include "Dialogs.h"
#include "Log.h"
#include "Regional.h"
#include "untDm.h"

#include <QApplication>
#include <QBitmap>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>

using namespace prjtray;

namespace {

// Serves as background of window and labels and as the value updateMask() removes. The comparison
// is exact, so all three must use this constant.
const QColor keyColour(0, 128, 0);
const QColor textColour(34, 145, 255);

// The label belongs to its parent and sits at a fixed left edge of 49; only the top differs
// between the two rows. No layout manages it, so its size is set by hand later.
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

// Logs first and then opens the modal box, with this window as its parent.
void TForm1::GuiStepUi::showMessage(const QString &text)
{
    Log::write(QStringLiteral("Mensagem: ") + text);
    m_form.m_dialogs.modal(&m_form, Dialogs::Kind::Plain, appTitle(), text);
}

// Lets the window repaint and react during a long step, but no more often than the pace allows.
// Menu slots can therefore run inside a step, which is why the disruptive ones defer their work.
void TForm1::GuiStepUi::processEvents()
{
    if (m_pace.due()) QCoreApplication::processEvents();
}

void TForm1::GuiStepUi::showSaleTime(const QTime &time)
{
    m_form.setLowerLabel(Regional::current().longTime(time));
}

// Builds the menu before the labels and the mask last, as the mask needs the finished labels.
// Construction does not show the window; the first show event does the final placement.
TForm1::TForm1(Dialogs &dialogs, const QString &executableFolder, QWidget *parent)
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

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    pmnuiOpen = PopupMenu1->addAction(QStringLiteral("Restaurar Programa"), this, &TForm1::pmnuiOpenClick);
    ResultadoProcessamento1 = PopupMenu1->addAction(QStringLiteral("Resultado Processamento"), this,
                                                    &TForm1::ResultadoProcessamento1Click);
    ReiniciarServidor1 =
        PopupMenu1->addAction(QStringLiteral("Reiniciar Servidor"), this, &TForm1::ReiniciarServidor1Click);
    N1 = PopupMenu1->addSeparator();
    pmnuiExit = PopupMenu1->addAction(QStringLiteral("Fechar Programa"), this, &TForm1::pmnuiExitClick);
    pmnuiOpen->setObjectName(QStringLiteral("pmnuiOpen"));
    ResultadoProcessamento1->setObjectName(QStringLiteral("ResultadoProcessamento1"));
    ReiniciarServidor1->setObjectName(QStringLiteral("ReiniciarServidor1"));
    N1->setObjectName(QStringLiteral("N1"));
    pmnuiExit->setObjectName(QStringLiteral("pmnuiExit"));

    lbl1 = makeLabel(this, QStringLiteral("lbl1"), 5);
    Label1 = makeLabel(this, QStringLiteral("Label1"), 23);
    // Presses on the text reach the labels, not the window, so the window has to watch them to
    // hide on a click.
    for (QLabel *label : {lbl1, Label1}) label->installEventFilter(this);
    setLowerLabel(Label1->text());
    lbl1->resize(qMax(107, lbl1->sizeHint().width()), qMax(13, lbl1->sizeHint().height()));

    // Centred at the first showing, before the move to the top right.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

// The window does not own the cycle and never deletes it. Each finished pass then overwrites the
// time in the lower label.
void TForm1::showCycle(ProcessingCycle &cycle)
{
    m_cycle = &cycle;
    connect(&cycle, &ProcessingCycle::passFinished, this,
            [this](const QTime &time) { setLowerLabel(Regional::current().longTime(time)); });
}

void TForm1::showStepError(const QString &message) { m_dialogs.nonModalError(this, appTitle(), message); }

// The action may run inside this call or later, so it must not rely on the caller's local
// variables.
void TForm1::afterPass(std::function<void()> action)
{
    if (m_cycle)
        m_cycle->afterPass(std::move(action));
    else
        action();
}

// Works on plain values, without touching the window. On a work area that starts at x 1920 and is
// 1280 wide, right is 3200, and horizontal code 3 puts a 204 wide window at 2996. Vertical code 1
// gives 0, and codes outside 1 to 3 return the current coordinate.
QPoint TForm1::placement(const QRect &workArea, const QSize &screen, const QPoint &current,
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

// Passes the present position along, so that an axis with another code keeps its value, and the
// frame size, so that a frame would be counted in.
void TForm1::PosicionaJanela(int horizontal, int vertical)
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect workArea = screen ? screen->availableGeometry() : QRect();
    const QSize screenSize = screen ? screen->geometry().size() : QSize(0, 0);
    const QPoint at = placement(workArea, screenSize, pos(), frameGeometry().size(), horizontal, vertical);
    move(at.x(), y()); // left before top, two moves
    move(at.x(), at.y());
}

// Called on gaining activation: codes 3 and 1 mean right edge and top. It brings the window back
// there each time.
void TForm1::FormActivate()
{
    PosicionaJanela(3, 1);
    m_stepUi.processEvents();
}

// Replaces the starting text, or an older time, by the current time. An exception ends in a
// message box here instead of leaving the event handler.
void TForm1::FormShow()
{
    try {
        setLowerLabel(longTimeNow());
        m_stepUi.processEvents();
    } catch (const std::exception &e) {
        m_dialogs.modal(this, Dialogs::Kind::Plain, appTitle(),
                        QStringLiteral("AQUI TEM ERRO 25:") + messageOf(e));
    }
}

// Resizing comes after the text, because the size hint follows from it, and before the mask, which
// is made from what the label then draws. A text wider than 107 pixels widens the label.
void TForm1::setLowerLabel(const QString &text)
{
    Label1->setText(text);
    Label1->resize(qMax(107, Label1->sizeHint().width()), qMax(13, Label1->sizeHint().height()));
    updateMask();
}

void TForm1::updateMask()
{
    // Render the labels over the key colour and keep every pixel that is not the key colour.
    QImage image(size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels; without the fill, random ones would count as text and
    // stay visible.
    image.fill(keyColour);
    for (QLabel *label : {lbl1, Label1}) {
        if (!label) continue;
        label->render(&image, label->pos(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    }
    // MaskInColor: as a QBitmap the key-colour pixels become color0, the see-through ones.
    setMask(QBitmap::fromImage(image.createMaskFromColor(keyColour.rgb(), Qt::MaskInColor)));
}

// m_visible filters out show events that follow a hide by the window system, and m_placedOnce
// limits the placement here to the first showing.
void TForm1::showEvent(QShowEvent *event)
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

// Only a hide made by the program, such as the one in closeEvent(), ends the visible state; after
// it the next show event refreshes the time.
void TForm1::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) m_visible = false;
}

// Closing must not end the monitor: the request is turned down and the window only disappears,
// while the cycle keeps running.
void TForm1::closeEvent(QCloseEvent *event)
{
    event->ignore();
    hide();
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Activation changes are reported in both directions, so losing the focus is filtered out
    // before the window is placed again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TForm1::contextMenuEvent(QContextMenuEvent *event) { PopupMenu1->popup(event->globalPos()); }

// Returning true stops the label from seeing the left press. Other events, right clicks among
// them, take their usual way.
bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == lbl1 || watched == Label1) && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        lbl1Click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::lbl1Click() { close(); }

void TForm1::pmnuiOpenClick()
{
    // On X11 the taskbar entry follows the window itself; there is no separate application window to hide.
    show();
    raise();
    activateWindow();
}

// An unset callback makes the command a no-op, and exceptions from it are held back from Qt's
// signal delivery.
void TForm1::ResultadoProcessamento1Click()
{
    try {
        if (m_showProcessedFiles) m_showProcessedFiles();
    } catch (const std::exception &e) {
        Log::write(QStringLiteral("Resultado Processamento: ") + messageOf(e));
    } catch (...) {
    }
}

// One restart at a time, and none once terminate() has run. The pending flag must come first,
// because without a cycle restartNow() runs within the afterPass() call and may clear it.
void TForm1::ReiniciarServidor1Click()
{
    if (m_restartPending || m_terminating) return;
    m_restartPending = true;
    // Closing the connection under a running statement crashes the client library.
    afterPass([this] { restartNow(); });
}

// The stopped timer keeps new passes from starting while the boxes are open. Of the ways through,
// only a start that reports an error text returns early and keeps this instance going; the others
// reach terminate() at the bottom.
void TForm1::restartNow()
{
    if (m_cycle) m_cycle->Timer2().stop(); // this instance is handing over: no pass inside the dialogs
    try {
        // Both callbacks are checked before either runs, so a half-configured window does not
        // reconnect and then find it cannot release.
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
            m_restartPending = false;
            // Undoes the stop made at the top, so that passes go on in this instance.
            if (m_cycle) m_cycle->Timer2().start();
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

// Joins folder and program name without a separator, so the folder must bring its own. Returns the
// reason as text when the start fails.
QString TForm1::startNewInstance()
{
    QProcess process;
    process.setProgram(m_executableFolder + QStringLiteral("prjTray"));
    // Starts from a copy of the current environment, so the child keeps the other variables and
    // gets this process's id on top. It must be set before the start to have an effect.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PRJTRAY_REPLACES"),
                       QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(environment);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) return process.errorString();
    return {};
}

// Handles due events first, then asks for the end, which still waits for a running pass.
void TForm1::pmnuiExitClick()
{
    m_stepUi.processEvents();
    terminate();
}

// Marks the end before waiting for it, which blocks new restarts. Without a quit callback the
// event loop is left with exit code 0.
void TForm1::terminate()
{
    m_terminating = true;
    afterPass([this] {
        if (m_quit)
            m_quit();
        else
            QCoreApplication::exit(0);
    });
}
