#include "ServiceNotifier.h"

#include "Log.h"

#include <systemd/sd-daemon.h>

#include <cstring>

namespace prjtray {

namespace {

// One line, as the manager shows it.
QByteArray statusField(const QString &status)
{
    QByteArray line = status.toUtf8();
    line.replace('\n', ' ');
    return "STATUS=" + line;
}

} // namespace

void ServiceNotifier::send(const QByteArray &message)
{
    // 0: the variable stays, so that every pass can be reported. A failure is said once.
    const int result = sd_notify(0, message.constData());
    if (result < 0 && !m_failed) {
        m_failed = true;
        Log::write(QStringLiteral("Aviso ao gerenciador de serviços não enviado: %1")
                       .arg(QString::fromLocal8Bit(strerror(-result))));
    }
}

void ServiceNotifier::ready(const QString &status) { send("READY=1\n" + statusField(status)); }

void ServiceNotifier::passEnded(const std::function<QString()> &status)
{
    if (m_managed) send("WATCHDOG=1\n" + statusField(status()));
}

void ServiceNotifier::stopping() { send("STOPPING=1"); }

} // namespace prjtray
