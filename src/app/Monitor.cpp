#include "Monitor.h"

#include "ClientImport.h"
#include "DataModule.h"
#include "DbError.h"
#include "FileOps.h"
#include "Health.h"
#include "Log.h"
#include "ProcessingCycle.h"
#include "ProductImport.h"
#include "Regional.h"
#include "RemoteLog.h"
#include "SalesExport.h"
#include "SignalWatcher.h"
#include "StepErrorReporter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace prjtray {

namespace {

QString runningMessage(SingleInstance::Answer answer)
{
    return answer == SingleInstance::Answer::Headless
               ? QStringLiteral("O monitor já está em execução como serviço (sem janela) nesta pasta.")
               : QStringLiteral("O monitor já está em execução nesta pasta.");
}

// A write or a move cut off by a crash leaves its temporary file in the program folder, in a
// result folder, or in an import folder (a file put back from processado on another file
// system); no write of ours is under way yet, so every one of them is a leftover.
void removeLeftovers(const QString &programFolder)
{
    QStringList folders = {programFolder};
    for (const QString &kind : {QStringLiteral("produtos"), QStringLiteral("clientes")})
        folders << programFolder + kind << programFolder + kind + QStringLiteral("/erros")
                << programFolder + kind + QStringLiteral("/processado");
    for (const QString &folder : std::as_const(folders))
        for (const QString &path : removeLeftoverTemporaries(folder))
            Log::write(
                QStringLiteral("Arquivo temporário de uma gravação interrompida removido: %1").arg(path));
}

} // namespace

// Declared in the order they must come to life: the steps hold the data module, the cycle
// runs the steps, and the health is told by the export.
struct Monitor::Parts {
    Parts(const QString &programFolder, MonitorFace face)
        : reporter(std::move(face.showStepError))
        , cycle(face.ui, reporter)
        // The data module finds prjTray.ini beside "the executable": the program folder's.
        , module(programFolder + QFileInfo(QCoreApplication::applicationFilePath()).fileName(), face.ui)
        , produtos(module, face.ui)
        , clientes(module, face.ui)
        , remoteLog(module.site())
        , vendas(module, face.ui,
                 [this](const QString &line) {
                     health.errorReported(line, QDateTime::currentDateTime());
                     remoteLog.AdicionaErro(line);
                 })
        , healthChanged(std::move(face.healthChanged))
    {
        vendas.setNews([this](const QString &line) { remoteLog.AdicionaNoticia(line); });
        cycle.setSteps({
            {QStringLiteral("ProcessaProdutos"), [this] { produtos.ProcessaProdutos(); }},
            {QStringLiteral("ProcessaClientes"), [this] { clientes.ProcessaClientes(); }},
            {QStringLiteral("ProcessarVendas"), [this] { vendas.ProcessarVendas(); }},
            {QStringLiteral("AtualizaEstoque"), [this] { vendas.AtualizaEstoque(); }},
        });
        // For tests and diagnosis only: a resident monitor would fill its log with one line a second.
        if (!qEnvironmentVariableIsEmpty("PRJTRAY_TRACE_PASSES")) {
            // With its length: the wait between two passes is told apart from the passes' work.
            QObject::connect(&cycle, &ProcessingCycle::passFinished, [this](const QTime &time) {
                Log::write(QStringLiteral("Passagem concluída às %1 em %2 ms")
                               .arg(Regional::current().longTime(time), QString::number(cycle.lastPassMs())));
            });
        }
        reporter.setObserver(
            [this](const QString &message) { health.errorReported(message, QDateTime::currentDateTime()); });
        QObject::connect(&cycle, &ProcessingCycle::passStarted,
                         [this](const QDateTime &at) { health.passStarted(at); });
        QObject::connect(&cycle, &ProcessingCycle::passFinished, [this] {
            // After the steps, so that it never runs during a report; before the snapshot, so
            // that what it finds shows at once.
            remoteLog.checkIfDue();
            health.passEnded(snapshot());
            if (healthChanged) healthChanged();
        });
    }

    PassSnapshot snapshot() const
    {
        PassSnapshot pass;
        pass.at = QDateTime::currentDateTime();
        pass.tookMs = cycle.lastPassMs();
        pass.passHadError = reporter.previousPassHadError();
        pass.productFilesWaiting = produtos.run().waitingFiles();
        pass.clientFilesWaiting = clientes.run().waitingFiles();
        pass.productFilesFailing = produtos.run().failingFiles();
        pass.clientFilesFailing = clientes.run().failingFiles();
        pass.filesFailing = pass.productFilesFailing + pass.clientFilesFailing;
        // Every pass uses the local connection and reopens one that was lost: closed at the
        // end of a pass, the server did not answer.
        pass.localDatabaseOpen = module.conexaoOpen();
        pass.salesWaiting = vendas.waitingSales();
        pass.salesFailing = vendas.salesFailing();
        pass.salesExportStoppedSince = vendas.stoppedSince();
        pass.salesExportProblem = vendas.stoppedReason();
        pass.legacyDownSince = vendas.legacyDownSince();
        pass.remoteLogEnabled = remoteLog.enabled();
        pass.remoteLogDownSince = remoteLog.downSince();
        pass.remoteLogProblem = remoteLog.problem();
        return pass;
    }

    StepErrorReporter reporter;
    ProcessingCycle cycle;
    DataModule module;
    Health health;
    ProductImport produtos;
    ClientImport clientes;
    RemoteLog remoteLog;
    SalesExport vendas;
    std::function<void()> healthChanged;
    std::unique_ptr<SignalWatcher> signalWatcher;
};

Monitor::Monitor(const QString &programFolder)
    : m_programFolder(programFolder)
    , m_guard(programFolder)
{
}

// The status thread must not ask the parts' health once they are gone, whatever path (an
// exception included) ends the monitor.
Monitor::~Monitor()
{
    if (m_parts) disassemble();
}

Monitor::Start Monitor::becomeTheInstance()
{
    const QByteArray replaces = qgetenv("PRJTRAY_REPLACES");
    qunsetenv("PRJTRAY_REPLACES"); // our own restarts name us, not our predecessor
    if (!replaces.isEmpty()) {
        if (m_guard.lockAfter(replaces.toLongLong(), 300)) return Start::Running;
    } else if (m_guard.tryLock()) {
        return Start::Running;
    }
    m_answer = m_guard.askRunningInstance();
    return m_guard.lockProblem().isEmpty() ? Start::AnotherRuns : Start::LockProblem;
}

QString Monitor::notTheInstance() const
{
    return m_guard.lockProblem().isEmpty() ? runningMessage(m_answer) : m_guard.lockProblem();
}

void Monitor::assemble(MonitorFace face)
{
    auto showYourself = std::move(face.showYourself);
    removeLeftovers(m_programFolder);
    m_parts = std::make_unique<Parts>(m_programFolder, std::move(face));
    // `prjTray --status` is answered on the guard's own thread, from the health alone (which
    // takes a lock of its own) as of the moment asked: a pass held in a statement cannot hold it.
    const Health &health = m_parts->health;
    m_guard.setStatusProvider([&health] {
        return QJsonDocument(health.status(QDateTime::currentDateTime(), QStringLiteral(PRJTRAY_VERSION)))
            .toJson(QJsonDocument::Compact);
    });
    m_guard.listen(std::move(showYourself));
}

QString Monitor::createDataModule()
{
    try {
        m_parts->module.DataModuleCreate();
        return {};
    } catch (const std::exception &e) {
        Log::write(messageOf(e));
        return messageOf(e);
    }
}

void Monitor::stopOnSignal(std::function<void()> stop)
{
    m_parts->signalWatcher = std::make_unique<SignalWatcher>([stop = std::move(stop)](int signal) {
        Log::write(QStringLiteral("Sinal %1 recebido: encerrando após a passagem em andamento").arg(signal));
        stop();
    });
}

void Monitor::disassemble()
{
    m_guard.setStatusProvider({});
    m_parts.reset();
}

ProcessingCycle &Monitor::cycle() { return m_parts->cycle; }
Health &Monitor::health() { return m_parts->health; }
void Monitor::reconnect() { m_parts->module.reconnectConexao(); }
void Monitor::releaseConnections() { m_parts->module.releaseConnections(); }

} // namespace prjtray
