#include "Startup.h"

#include "AppTitle.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "Health.h"
#include "Log.h"
#include "LogUi.h"
#include "Monitor.h"
#include "ProcessedFilesWindow.h"
#include "ProcessingCycle.h"
#include "ServiceNotifier.h"
#include "StatusReport.h"
#include "StatusWindow.h"
#include "StepErrorReporter.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

namespace prjtray {

namespace {

// The folder that PRJTRAY_FOLDER (or --folder) names; else the package's program folder in the
// package's build, the executable's folder in any other: an installed service keeps its
// executable where its user cannot write, and its files elsewhere.
QString programFolder()
{
    QString named = qEnvironmentVariable("PRJTRAY_FOLDER");
    if (named.isEmpty()) named = packagedProgramFolder();
    return (named.isEmpty() ? QCoreApplication::applicationDirPath() : QDir(named).absolutePath()) + u'/';
}

void openLog(bool echo)
{
    Log::open(programFolder() + QStringLiteral("prjTray.log"), echo);
    Log::takeQtMessages();
    Log::write(QStringLiteral("prjTray %1 iniciado (pid %2)")
                   .arg(QLatin1StringView(PRJTRAY_VERSION))
                   .arg(QCoreApplication::applicationPid()));
}

} // namespace

int runStatus(int &argc, char **argv, bool json)
{
    QCoreApplication app(argc, argv);
    Log::open(QString(), false); // a question: nothing for the monitor's log
    const SingleInstance guard(programFolder());
    // Only the monitor's own user may ask: the lock that names its socket is readable by it alone.
    const QByteArray lock = QFile::encodeName(guard.lockPath());
    const bool refused = ::access(lock.constData(), F_OK) == 0 && ::access(lock.constData(), R_OK) != 0;
    const QByteArray answer = refused ? QByteArray() : guard.askStatus(5000);
    const QJsonObject status = QJsonDocument::fromJson(answer).object();
    if (status.isEmpty()) {
        const QString why = refused
                                ? QStringLiteral("sem permissão para perguntar: pergunte como o usuário do "
                                                 "monitor (%1)")
                                      .arg(Log::oneLine(guard.lockPath()))
                                : QStringLiteral("nenhum monitor respondeu em 5 s nesta pasta: %1")
                                      .arg(Log::oneLine(programFolder()));
        QTextStream(stdout) << (json ? QString::fromUtf8(statusUnknownJson())
                                     : QStringLiteral("estado: DESCONHECIDO (%1)\n").arg(why));
        return 3;
    }
    if (json)
        QTextStream(stdout) << statusReportJson(status);
    else
        QTextStream(stdout) << statusReportText(status);
    return statusExitCode(status);
}

int runGui(int &argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QTextStream(stderr)
            << "prjTray: nenhuma tela disponível; para rodar sem janela use prjTray --headless\n";
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false); // the status window only hides
    openLog(false);

    Monitor monitor(programFolder());
    if (const Monitor::Start start = monitor.becomeTheInstance(); start != Monitor::Start::Running) {
        QTextStream(stderr) << "prjTray: " << monitor.notTheInstance() << '\n';
        if (start == Monitor::Start::AnotherRuns)
            Log::write(QStringLiteral("Segunda execução encerrada: ") + monitor.notTheInstance());
        if (!monitor.anotherOneShowedItself()) {
            QMessageBox box(start == Monitor::Start::LockProblem ? QMessageBox::Critical
                                                                 : QMessageBox::Information,
                            appTitle(), monitor.notTheInstance(), QMessageBox::Ok);
            box.exec();
        }
        return start == Monitor::Start::LockProblem ? 1 : 0;
    }

    MessageBoxDialogs dialogs;
    StatusWindow form(dialogs, QCoreApplication::applicationDirPath() + u'/');
    std::unique_ptr<ProcessedFilesWindow> processedFiles;
    form.setProcessedFilesWindow([&] {
        if (!processedFiles) {
            processedFiles = std::make_unique<ProcessedFilesWindow>(programFolder(), dialogs);
            processedFiles->setPassStart([&monitor] {
                const QDateTime started = monitor.cycle().passStartedAt();
                return started.isValid() ? started : QDateTime::currentDateTime();
            });
        }
        processedFiles->show();
        processedFiles->raise();
        processedFiles->activateWindow();
    });
    std::unique_ptr<TrayIcon> tray;
    monitor.assemble({
        form.stepUi(),
        [&form](const QString &message) { form.showStepError(message); },
        [&tray, &monitor] {
            if (tray) tray->setState(monitor.health().toolTip(appTitle()), monitor.health().warning());
        },
        [&form] {
            form.pmnuiOpenClick();
            return true;
        },
    });
    form.showCycle(monitor.cycle());
    form.setConnections([&monitor] { monitor.reconnect(); }, [&monitor] { monitor.releaseConnections(); });
    tray = std::make_unique<TrayIcon>(form.popupMenu, [&form] { form.pmnuiOpenClick(); });
    // The passes run inside this box until someone closes it.
    if (const QString failed = monitor.createDataModule(); !failed.isEmpty())
        dialogs.modal(&form, Dialogs::Kind::Error, appTitle(), StepErrorReporter::withFullStop(failed));
    monitor.stopOnSignal([&form] { form.pmnuiExitClick(); });

    form.show();
    const int code = QApplication::exec();
    Log::write(QStringLiteral("prjTray encerrado"));
    monitor.disassemble();
    return code;
}

int runHeadless(int &argc, char **argv)
{
    // Qt's own event loop instead of GLib's: nothing here needs GLib, and its loop costs a
    // sixth of the CPU of an idle pass. Said before the application object exists.
    const bool ownLoop = !qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (ownLoop) qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (ownLoop) qunsetenv("QT_NO_GLIB"); // not handed on to what the monitor starts
    openLog(true);

    Monitor monitor(programFolder());
    if (const Monitor::Start start = monitor.becomeTheInstance(); start != Monitor::Start::Running) {
        if (start == Monitor::Start::LockProblem) {
            // Not a second start: a service manager must see the failure and try again.
            QTextStream(stderr) << "prjTray: " << monitor.notTheInstance() << '\n';
            return 1;
        }
        Log::write(QStringLiteral("Segunda execução encerrada: ") + monitor.notTheInstance());
        // Started by a service manager while another instance runs: a start that ends here,
        // not a failure to start again and again.
        ServiceNotifier().ready(monitor.notTheInstance());
        return 0;
    }

    LogUi ui;
    ServiceNotifier service;
    monitor.assemble({
        ui,
        {},
        // After the health is brought up to date.
        [&service, &monitor] { service.passEnded([&monitor] { return monitor.health().statusLine(); }); },
        [] { return false; },
    });
    const Health &health = monitor.health();
    QTimer status; // without a tooltip, the same health once a minute in the log
    QObject::connect(&status, &QTimer::timeout, [&health] { Log::write(health.statusLine()); });
    status.setTimerType(Qt::PreciseTimer); // a pass's error shows for one period: none is missed
    status.start(Health::statusLineSeconds * 1000);
    monitor.createDataModule();
    monitor.stopOnSignal([&service, &monitor] {
        service.stopping();
        monitor.cycle().afterPass([] { QCoreApplication::exit(0); });
    });
    service.ready(health.statusLine());

    const int code = QCoreApplication::exec();
    Log::write(QStringLiteral("prjTray encerrado"));
    monitor.disassemble();
    return code;
}

} // namespace prjtray
