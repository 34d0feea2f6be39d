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

// One item a line, for people; the JSON as it came, for programs.
QString statusText(const QJsonObject &s)
{
    // ISO 8601 with the offset, whatever the locale of whoever asks: a check that reads it,
    // or a person comparing it with a log, needs no regional settings to make sense of it.
    const auto when = [](const QJsonValue &v) {
        const QDateTime at = QDateTime::fromString(v.toString(), Qt::ISODateWithMs).toLocalTime();
        return at.isValid() ? at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate)
                            : QStringLiteral("nenhuma");
    };
    const auto state = [&when](const QJsonValue &v) {
        return v.toString() == u"ok" || v.toString() == u"desligado"
                   ? v.toString()
                   : QStringLiteral("fora desde ") + when(v);
    };
    const auto folder = [&s](const char *name) {
        const QJsonObject f = s.value(u"files").toObject().value(QLatin1StringView(name)).toObject();
        return QStringLiteral("%1 aguardando, %2 com falha")
            .arg(f.value(u"waiting").toInt())
            .arg(f.value(u"failing").toInt());
    };
    const QJsonObject sales = s.value(u"sales").toObject();
    const QJsonObject error = s.value(u"last_error").toObject();
    QString text;
    QTextStream out(&text);
    // The first line is what a monitoring system shows: the state and why.
    QStringList why;
    if (s.value(u"stalled").toBool())
        why << QStringLiteral("nenhuma passagem terminou há %1 s")
                   .arg(s.value(u"last_pass_age_s").toInteger());
    if (s.value(u"local_database").toString() != u"ok")
        why << QStringLiteral("banco local ") + state(s.value(u"local_database"));
    if (s.value(u"legacy_source").toString() != u"ok")
        why << QStringLiteral("MIRSOL ") + state(s.value(u"legacy_source"));
    const QString remote = s.value(u"remote_log").toString();
    if (remote != u"ok" && remote != u"desligado")
        why << QStringLiteral("log remoto ") + state(s.value(u"remote_log"));
    if (sales.value(u"failing").toInt() > 0)
        why << QStringLiteral("%1 venda(s) falhando").arg(sales.value(u"failing").toInt());
    const QJsonObject files = s.value(u"files").toObject();
    const int filesFailing = files.value(u"produtos").toObject().value(u"failing").toInt() +
                             files.value(u"clientes").toObject().value(u"failing").toInt();
    if (filesFailing > 0) why << QStringLiteral("%1 arquivo(s) com falha").arg(filesFailing);
    if (!s.value(u"pass_error_at").isNull())
        why << QStringLiteral("erro numa passagem às ") + when(s.value(u"pass_error_at"));
    const QString overall = s.value(u"state").toString();
    out << "estado: "
        << (overall == u"critical"  ? QStringLiteral("CRÍTICO")
            : overall == u"warning" ? QStringLiteral("ATENÇÃO")
                                    : QStringLiteral("ok"));
    if (overall != u"ok" && !why.isEmpty()) out << " (" << why.join(QStringLiteral("; ")) << ')';
    out << '\n';
    out << "versão: " << s.value(u"version").toString() << '\n';
    out << "em execução desde: " << when(s.value(u"running_since")) << '\n';
    out << "última passagem: " << when(s.value(u"last_pass"));
    if (!s.value(u"last_pass_ms").isNull()) out << " (" << s.value(u"last_pass_ms").toInteger() << " ms)";
    out << '\n';
    if (!s.value(u"pass_running_since").isNull())
        out << "passagem em andamento desde: " << when(s.value(u"pass_running_since")) << '\n';
    out << "arquivos de produtos: " << folder("produtos") << '\n';
    out << "arquivos de clientes: " << folder("clientes") << '\n';
    out << "vendas: "
        << (sales.value(u"waiting").isNull() ? QStringLiteral("?")
                                             : QString::number(sales.value(u"waiting").toInt()))
        << " aguardando, " << sales.value(u"failing").toInt() << " falhando\n";
    out << "banco local: " << state(s.value(u"local_database")) << '\n';
    out << "MIRSOL: " << state(s.value(u"legacy_source")) << '\n';
    out << "log remoto: " << state(s.value(u"remote_log"));
    if (!s.value(u"remote_log_problem").isNull())
        out << " (" << Log::oneLine(s.value(u"remote_log_problem").toString()) << ')';
    out << '\n';
    out << "último erro: "
        << (error.isEmpty() ? QStringLiteral("nenhum")
                            : QStringLiteral("%1 (%2)").arg(Log::oneLine(error.value(u"message").toString()),
                                                            when(error.value(u"at"))))
        << '\n';
    return text;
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
        const QString why =
            refused ? QStringLiteral("sem permissão para perguntar: pergunte como o usuário do "
                                     "monitor (%1)")
                          .arg(guard.lockPath())
                    : QStringLiteral("nenhum monitor respondeu em 5 s nesta pasta: %1").arg(programFolder());
        QTextStream(stdout) << (json ? QStringLiteral("{\"state\":\"unknown\",\"exit_code\":3}\n")
                                     : QStringLiteral("estado: DESCONHECIDO (%1)\n").arg(why));
        return 3;
    }
    if (json)
        QTextStream(stdout) << answer << '\n';
    else
        QTextStream(stdout) << statusText(status);
    const int code = status.value(u"exit_code").toInt(3);
    return code >= 0 && code <= 3 ? code : 3;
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
