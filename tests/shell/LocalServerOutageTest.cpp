// The local server down for ten minutes as the monitor's passes meet it: the real steps, with
// import files waiting in both folders, headless. The log keeps a few lines for it (when it
// started, a line a minute with the counts, when it ended), not several a second: a night
// of outage must not push the day's history out of the log's 5 MB × 3.

#include "ClientImport.h"
#include "DataModule.h"
#include "Log.h"
#include "LogUi.h"
#include "ProcessingCycle.h"
#include "ProductImport.h"
#include "ProgramFolder.h"
#include "SalesExport.h"
#include "StepErrorReporter.h"
#include "TestServer.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace prjtray;
using namespace testsupport;

namespace {

// The server stopped, as its clients see it: its socket gone and its connections dropped (the
// harness's own kept). Started again at the end of the test whatever happens.
class ServerStopped {
public:
    ServerStopped()
    {
        TestServer::exec(QStringLiteral("SELECT 1")); // the harness's connection, made before
        if (!QFile::rename(TestServer::socket(), aside()))
            throw std::runtime_error("cannot move the server's socket aside");
        for (const QString &id :
             TestServer::column(QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> "
                                               "CONNECTION_ID() AND DB = 'banco'")))
            TestServer::exec(QStringLiteral("KILL CONNECTION ") + id);
    }
    ~ServerStopped() { startedAgain(); }
    void startedAgain()
    {
        if (QFile::exists(aside())) QFile::rename(aside(), TestServer::socket());
    }
    ServerStopped(const ServerStopped &) = delete;
    ServerStopped &operator=(const ServerStopped &) = delete;

private:
    static QString aside() { return TestServer::socket() + QStringLiteral(".parado"); }
};

// The log's clock is the test's until the end of the test.
struct LogClock {
    explicit LogClock(const QDateTime &now)
    {
        Log::setClock([&now] { return now; });
    }
    ~LogClock()
    {
        Log::setClock({});
        Log::close();
    }
};

QStringList linesFrom(const QByteArray &log, qsizetype offset)
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(log.mid(offset)).split(u'\n', Qt::SkipEmptyParts))
        lines << line.mid(24); // past the time stamp
    return lines;
}

} // namespace

TEST(LocalServerOutage, tenMinutesDown_costAFewLogLines_saysWhenItStartedEachMinuteAndWhenItEnded)
{
    if (!TestServer::available()) GTEST_SKIP() << "no private server (run through ctest)";
    TestServer::pointClientsAtServer();
    TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
    ProgramFolder folder;
    folder.makeImportFolders();
    QDateTime now = QDateTime::currentDateTime();
    Log::open(folder.file(QStringLiteral("prjTray.log")), false);
    const LogClock clock(now);

    LogUi ui; // headless: every message is a log line
    auto module = folder.startDataModule(ui);
    ASSERT_TRUE(module->conexaoOpen());
    const auto testClock = [&now] { return now.toUTC(); };
    ProductImport produtos(*module, ui, testClock);
    ClientImport clientes(*module, ui, testClock);
    SalesExport vendas(
        *module, ui, [](const QString &) {}, testClock);
    QStringList shown;
    StepErrorReporter reporter([&shown](const QString &message) { shown << message; });
    ProcessingCycle cycle(ui, reporter);
    cycle.setSteps({{QStringLiteral("ProcessaProdutos"), [&] { produtos.ProcessaProdutos(); }},
                    {QStringLiteral("ProcessaClientes"), [&] { clientes.ProcessaClientes(); }},
                    {QStringLiteral("ProcessarVendas"), [&] { vendas.ProcessarVendas(); }},
                    {QStringLiteral("AtualizaEstoque"), [&] { vendas.AtualizaEstoque(); }}});
    const auto pass = [&] {
        cycle.Timer2Timer();
        now = now.addSecs(1);
    };
    pass();

    auto stopped = std::make_unique<ServerStopped>();
    const qsizetype before = folder.readFile(QStringLiteral("prjTray.log")).size();
    // Files the back office drops meanwhile wait for the server.
    folder.writeFile(QStringLiteral("produtos/lote.txt"), "REF1;Produto\n");
    folder.writeFile(QStringLiteral("clientes/lote.txt"), "000001;Cliente\n");
    for (int second = 0; second < 600; ++second) pass();
    const QStringList during = linesFrom(folder.readFile(QStringLiteral("prjTray.log")), before);
    EXPECT_LE(during.size(), 15) << during.join(u'\n').toStdString();
    for (const QString &started : {QStringLiteral("Mensagem: Não Conectou Can't connect"),
                                   QStringLiteral("Importação de clientes: sem conexão: Can't connect"),
                                   QStringLiteral("Erro no processamento: Can't connect")})
        EXPECT_EQ(during.filter(QRegularExpression(u'^' + QRegularExpression::escape(started))).size(), 1)
            << started.toStdString();
    const QStringList minutes = during.filter(QRegularExpression(QStringLiteral("^Ainda: ")));
    EXPECT_GE(minutes.size(), 9) << during.join(u'\n').toStdString();
    for (const QString &minute : minutes)
        EXPECT_TRUE(minute.contains(QStringLiteral("Erro no processamento: Can't connect")) &&
                    minute.contains(QStringLiteral("(repetida 60 vezes desde ")))
            << minute.toStdString();
    EXPECT_EQ(shown.filter(QStringLiteral("Can't connect")).size(), 1) << "the user is told once";

    stopped->startedAgain();
    const qsizetype beforeEnd = folder.readFile(QStringLiteral("prjTray.log")).size();
    pass();
    const QStringList ended = linesFrom(folder.readFile(QStringLiteral("prjTray.log")), beforeEnd)
                                  .filter(QStringLiteral("Cessou: "));
    ASSERT_EQ(ended.size(), 1);
    EXPECT_TRUE(ended[0].contains(QStringLiteral("Erro no processamento: Can't connect")))
        << ended[0].toStdString();
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("produtos/processado/lote.txt"))))
        << "the waiting files go at the first pass after";
}
