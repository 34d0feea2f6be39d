#pragma once
// The notification-area icon: without it a hidden status window could never come back.
// A click or double click restores the window; its context menu is the window's pop-up menu;
// its tooltip shows the application title and the time of the last pass. When the desktop
// has no tray at start (a panel may start after us) it looks again every few seconds.

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTime>
#include <QTimer>
#include <functional>

class QMenu;

namespace prjtray {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(QMenu *menu, std::function<void()> restore, QObject *parent = nullptr);

    // The tooltip text and whether the icon shows its warning state.
    void setState(const QString &toolTip, bool warning);
    QString toolTip() const { return m_toolTip; }
    bool warning() const { return m_warning; }
    bool registered() const { return m_icon != nullptr; }

    static QIcon makeIcon(bool warning = false);

private:
    void tryRegister();

    QPointer<QMenu> m_menu;
    std::function<void()> m_restore;
    QSystemTrayIcon *m_icon = nullptr;
    QTimer m_retry;
    QString m_toolTip;
    bool m_warning = false;
};

} // namespace prjtray
