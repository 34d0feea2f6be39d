/*
 * Keeps an icon in the notification area and remembers its tooltip and warning state. The
 * constructor tries to register at once and otherwise leaves it to a timer that stops on success.
 * State set before registration is stored and applied when the icon appears, so callers need not
 * wait for registered().
 */
#include "TrayIcon.h"

#include "AppTitle.h"
#include "Log.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace prjtray {

TrayIcon::TrayIcon(QMenu *menu, std::function<void()> restore, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
    , m_restore(std::move(restore))
{
    m_retry.setInterval(5000);
    connect(&m_retry, &QTimer::timeout, this, &TrayIcon::tryRegister);
    tryRegister();
    if (!m_icon) {
        Log::write(QStringLiteral("Sem área de notificação por enquanto; nova tentativa a cada 5 s"));
        m_retry.start();
    }
}

// Draws on a transparent 32 x 32 pixmap: orange with an exclamation mark for a warning, blue with
// a V-shaped line otherwise.
QIcon TrayIcon::makeIcon(bool warning)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(warning ? QColor(230, 140, 0) : QColor(34, 145, 255));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 30, 30);
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (warning) {
        painter.drawLine(16, 8, 16, 18); // an exclamation mark
        painter.drawPoint(16, 24);
    } else {
        painter.drawPolyline(QPolygon({QPoint(9, 10), QPoint(16, 23), QPoint(23, 10)}));
    }
    return QIcon(pixmap);
}

// Leaves early when an icon exists or there is still no tray, so repeated timer ticks do no harm.
// The menu is only lent to the icon, which does not take ownership.
void TrayIcon::tryRegister()
{
    if (m_icon || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    m_retry.stop();
    m_icon = new QSystemTrayIcon(makeIcon(), this);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            try {
                if (m_restore) m_restore();
            } catch (const std::exception &e) {
                Log::write(QStringLiteral("Restaurar Programa: ") + QString::fromUtf8(e.what()));
            }
        }
    });
    m_icon->setToolTip(m_toolTip.isEmpty() ? appTitle() : m_toolTip);
    m_icon->setIcon(makeIcon(m_warning));
    m_icon->show();
    Log::write(QStringLiteral("Ícone registrado na área de notificação"));
}

void TrayIcon::setState(const QString &toolTip, bool warning)
{
    m_toolTip = toolTip;
    // Compared before the member is overwritten; the icon is redrawn only when the warning state
    // flips, while the tooltip is set on each call.
    const bool changed = warning != m_warning;
    m_warning = warning;
    if (!m_icon) return;
    m_icon->setToolTip(m_toolTip);
    if (changed) m_icon->setIcon(makeIcon(m_warning));
}

} // namespace prjtray
