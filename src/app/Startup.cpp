#include "Startup.h"

#include "AppTitle.h"
#include "ClientImport.h"
#include "DbError.h"
#include "Dialogs.h"
#include "Health.h"
#include "Log.h"
#include "LogUi.h"
#include "ProcessingCycle.h"
#include "ProductImport.h"
#include "Regional.h"
#include "RemoteLog.h"
#include "SalesExport.h"
#include "ServiceNotifier.h"
#include "SignalWatcher.h"
#include "SingleInstance.h"
#include "StepErrorReporter.h"
#include "TrayIcon.h"
#include "untDm.h"
#include "untProcessados.h"
#include "untTrays.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

namespace prjtray {

namespace {

// The folder of the executable, unless PRJTRAY_FOLDER (or --folder) names another: an installed
// service keeps its executable where its user cannot write, and its files elsewhere.
QString programFolder()
{
    const QString named = qEnvironmentVariable("PRJTRAY_FOLDER");
    return (named.isEmpty() ? QCoreApplication::applicationDirPath() : QDir(named).absolutePath()) + u'/';
}

// The data module finds prjTray.ini beside "the executable": the program folder's.
QString executableInProgramFolder()
{
    return programFolder() + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

void openLog(bool echo)
{
    Log::open(programFolder() + QStringLiteral("prjTray.log"), echo);
    Log::write(QStringLiteral("prjTray %1 iniciado (pid %2)")
                   .arg(QLatin1StringView(PRJTRAY_VERSION))
                   .arg(QCoreApplication::applicationPid()));
}

// Takes the one-instance lock. A restarted instance first waits for the one it replaces.
// Returns false, after telling the running instance to show itself, when another one runs.
bool becomeTheInstance(SingleInstance &guard, SingleInstance::Answer &answer)
{
    const QByteArray replaces = qgetenv("PRJTRAY_REPLACES");
    qunsetenv("PRJTRAY_REPLACES"); // our own restarts name us, not our predecessor
    if (!replaces.isEmpty()) {
        if (guard.lockAfter(replaces.toLongLong(), 300)) return true;
    } else if (guard.tryLock()) {
        return true;
    }
    answer = guard.askRunningInstance();
    return false;
}

QString runningMessage(SingleInstance::Answer answer)
{
    return answer == SingleInstance::Answer::Headless
               ? QStringLiteral("O monitor já está em execução como serviço (sem janela) nesta pasta.")
               : QStringLiteral("O monitor já está em execução nesta pasta.");
}

// The steps of a pass, in their order. Built before the data module's creation handler runs,
// since a pass can run inside the message box that it may show.
class Steps {
public:
    Steps(Tdm &dm, StepUi &ui, ProcessingCycle &cycle, Health &health)
        : m_dm(dm)
        , m_cycle(cycle)
        , m_produtos(dm, ui)
        , m_clientes(dm, ui)
        , m_remoteLog(dm.site())
        , m_vendas(dm, ui, [this, &health](const QString &line) {
            if (line != legacyBackReport) health.errorReported(line, QDateTime::currentDateTime());
            m_remoteLog.AdicionaErro(line);
        })
    {
        cycle.setSteps({
            {QStringLiteral("ProcessaProdutos"), [this] { m_produtos.ProcessaProdutos(); }},
            {QStringLiteral("ProcessaClientes"), [this] { m_clientes.ProcessaClientes(); }},
            {QStringLiteral("ProcessarVendas"), [this] { m_vendas.ProcessarVendas(); }},
            {QStringLiteral("AtualizaEstoque"), [this] { m_vendas.AtualizaEstoque(); }},
        });
    }

    PassSnapshot snapshot(bool passHadError) const
    {
        PassSnapshot pass;
        pass.at = QDateTime::currentDateTime();
        pass.tookMs = m_cycle.lastPassMs();
        pass.passHadError = passHadError;
        pass.productFilesWaiting = m_produtos.run().waitingFiles();
        pass.clientFilesWaiting = m_clientes.run().waitingFiles();
        pass.productFilesFailing = m_produtos.run().failingFiles();
        pass.clientFilesFailing = m_clientes.run().failingFiles();
        pass.filesFailing = pass.productFilesFailing + pass.clientFilesFailing;
        // Every pass uses the local connection and reopens one that was lost: closed at the
        // end of a pass, the server did not answer.
        pass.localDatabaseOpen = m_dm.conexaoOpen();
        pass.salesWaiting = m_vendas.waitingSales();
        pass.salesFailing = m_vendas.salesFailingRepeatedly();
        pass.legacyDownSince = m_vendas.legacyDownSince();
        pass.remoteLogEnabled = m_remoteLog.enabled();
        pass.remoteLogDownSince = m_remoteLog.downSince();
        return pass;
    }

private:
    Tdm &m_dm;
    ProcessingCycle &m_cycle;
    ProductImport m_produtos;
    ClientImport m_clientes;
    RemoteLog m_remoteLog;
    SalesExport m_vendas;
};

// After every pass the health is brought up to date; `shown` presents it.
void connectHealth(ProcessingCycle &cycle, StepErrorReporter &reporter, Steps &steps, Health &health,
                   std::function<void()> shown)
{
    reporter.setObserver(
        [&health](const QString &message) { health.errorReported(message, QDateTime::currentDateTime()); });
    QObject::connect(&cycle, &ProcessingCycle::passFinished, [&reporter, &steps, &health, shown] {
        health.passEnded(steps.snapshot(reporter.previousPassHadError()));
        if (shown) shown();
    });
}

void connectPassTrace(ProcessingCycle &cycle)
{
    // For tests and diagnosis only: a resident monitor would fill its log with one line a second.
    if (qEnvironmentVariableIsEmpty("PRJTRAY_TRACE_PASSES")) return;
    QObject::connect(&cycle, &ProcessingCycle::passFinished, [](const QTime &time) {
        Log::write(QStringLiteral("Passagem concluída às ") + Regional::current().longTime(time));
    });
}

// `prjTray --status` is answered from the health of the last pass, as of the moment asked.
void answerStatus(SingleInstance &guard, const Health &health, const ProcessingCycle &cycle)
{
    guard.setStatusProvider([&health, &cycle] {
        QJsonObject status = health.status(QDateTime::currentDateTime(), QStringLiteral(PRJTRAY_VERSION));
        status.insert(QStringLiteral("pass_running_since"),
                      cycle.inPass() ? QJsonValue(cycle.passStartedAt()
                                                      .toOffsetFromUtc(cycle.passStartedAt().offsetFromUtc())
                                                      .toString(Qt::ISODateWithMs))
                                     : QJsonValue());
        return QJsonDocument(status).toJson(QJsonDocument::Compact);
    });
}

// One item a line, for people; the JSON as it came, for programs.
QString statusText(const QJsonObject &s)
{
    const auto when = [](const QJsonValue &v) {
        const QDateTime at = QDateTime::fromString(v.toString(), Qt::ISODateWithMs).toLocalTime();
        return at.isValid()
                   ? Regional::current().dayMonthYearHourMinute(at) + at.toString(QStringLiteral(":ss"))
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
    if (s.value(u"stalled").toBool()) why << QStringLiteral("nenhuma passagem terminou no último minuto");
    if (s.value(u"local_database").toString() != u"ok")
        why << QStringLiteral("banco local ") + state(s.value(u"local_database"));
    if (s.value(u"legacy_source").toString() != u"ok")
        why << QStringLiteral("MIRSOL ") + state(s.value(u"legacy_source"));
    if (sales.value(u"failing").toInt() > 0)
        why << QStringLiteral("%1 venda(s) falhando").arg(sales.value(u"failing").toInt());
    const QJsonObject files = s.value(u"files").toObject();
    const int filesFailing = files.value(u"produtos").toObject().value(u"failing").toInt() +
                             files.value(u"clientes").toObject().value(u"failing").toInt();
    if (filesFailing > 0) why << QStringLiteral("%1 arquivo(s) com falha").arg(filesFailing);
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
    out << "log remoto: " << state(s.value(u"remote_log")) << '\n';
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

    SingleInstance guard(programFolder());
    SingleInstance::Answer answer = SingleInstance::Answer::NoAnswer;
    if (!becomeTheInstance(guard, answer)) {
        if (!guard.lockProblem().isEmpty()) {
            QTextStream(stderr) << "prjTray: " << guard.lockProblem() << '\n';
            QMessageBox box(QMessageBox::Critical, appTitle(), guard.lockProblem(), QMessageBox::Ok);
            box.exec();
            return 1;
        }
        Log::write(QStringLiteral("Segunda execução encerrada: ") + runningMessage(answer));
        QTextStream(stderr) << "prjTray: " << runningMessage(answer) << '\n';
        if (answer != SingleInstance::Answer::Shown) {
            QMessageBox box(QMessageBox::Information, appTitle(), runningMessage(answer), QMessageBox::Ok);
            box.exec();
        }
        return 0;
    }

    MessageBoxDialogs dialogs;
    TForm1 form(dialogs, QCoreApplication::applicationDirPath() + u'/');
    std::unique_ptr<TFrmListaProcesso> processedFiles;
    form.setProcessedFilesWindow([&] {
        if (!processedFiles) {
            processedFiles = std::make_unique<TFrmListaProcesso>(programFolder(), dialogs);
        }
        processedFiles->show();
        processedFiles->raise();
        processedFiles->activateWindow();
    });
    connectPassTrace(form.cycle());

    Tdm module(executableInProgramFolder(), form.stepUi());
    Health health;
    Steps steps(module, form.stepUi(), form.cycle(), health);
    form.setConnections([&module] { module.reconnectConexao(); }, [&module] { module.releaseConnections(); });
    // Health, second starts and status questions are served from here on: also while that box
    // waits for someone to close it, with the passes running inside it.
    TrayIcon tray(form.PopupMenu1, [&form] { form.pmnuiOpenClick(); });
    connectHealth(form.cycle(), form.reporter(), steps, health,
                  [&tray, &health] { tray.setState(health.toolTip(appTitle()), health.warning()); });
    answerStatus(guard, health, form.cycle());
    guard.listen([&form] {
        form.pmnuiOpenClick();
        return true;
    });
    try {
        module.DataModuleCreate();
    } catch (const std::exception &e) {
        Log::write(messageOf(e));
        dialogs.modal(&form, Dialogs::Kind::Error, appTitle(), StepErrorReporter::withFullStop(messageOf(e)));
    }
    SignalWatcher signalWatcher([&form](int) { form.pmnuiExitClick(); });

    form.show();
    const int code = QApplication::exec();
    Log::write(QStringLiteral("prjTray encerrado"));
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

    SingleInstance guard(programFolder());
    SingleInstance::Answer answer = SingleInstance::Answer::NoAnswer;
    if (!becomeTheInstance(guard, answer)) {
        if (!guard.lockProblem().isEmpty()) {
            // Not a second start: a service manager must see the failure and try again.
            QTextStream(stderr) << "prjTray: " << guard.lockProblem() << '\n';
            return 1;
        }
        Log::write(QStringLiteral("Segunda execução encerrada: ") + runningMessage(answer));
        // Started by a service manager while another instance runs: a start that ends here,
        // not a failure to start again and again.
        ServiceNotifier().ready(runningMessage(answer));
        return 0;
    }

    LogUi ui;
    StepErrorReporter reporter;
    ProcessingCycle cycle(ui, reporter);
    connectPassTrace(cycle);

    Tdm module(executableInProgramFolder(), ui);
    Health health;
    Steps steps(module, ui, cycle, health);
    connectHealth(cycle, reporter, steps, health, {});
    QTimer status; // without a tooltip, the same health once a minute in the log
    QObject::connect(&status, &QTimer::timeout, [&health] { Log::write(health.statusLine()); });
    status.start(60 * 1000);
    answerStatus(guard, health, cycle);
    guard.listen([] { return false; });
    try {
        module.DataModuleCreate();
    } catch (const std::exception &e) {
        Log::write(messageOf(e));
    }

    ServiceNotifier service;
    // After the health is brought up to date by the pass's own handler, connected first.
    QObject::connect(&cycle, &ProcessingCycle::passFinished,
                     [&service, &health] { service.passEnded([&health] { return health.statusLine(); }); });
    SignalWatcher signalWatcher([&cycle, &service](int signal) {
        Log::write(QStringLiteral("Sinal %1 recebido: encerrando após a passagem em andamento").arg(signal));
        service.stopping();
        cycle.afterPass([] { QCoreApplication::exit(0); });
    });
    service.ready(health.statusLine());

    const int code = QCoreApplication::exec();
    Log::write(QStringLiteral("prjTray encerrado"));
    return code;
}

} // namespace prjtray
