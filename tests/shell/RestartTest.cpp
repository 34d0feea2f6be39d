/*
 * Clicks the restart command against a private server and counts what follows. The form reconnects
 * first; on success it says so, releases the connections, runs the starter and quits. A failed
 * start keeps the monitor running, while a failed reconnection ends it without running the
 * starter.
 */
#include "DataModule.h"
#include "Dialogs.h"
#include "ProgramFolder.h"
#include "RecorderDialogs.h"
#include "RecorderUi.h"
#include "StatusWindow.h"
#include "StepErrorReporter.h"
#include "TestServer.h"

#include <gtest/gtest.h>

using namespace prjtray;
using namespace testsupport;

namespace {

class Restart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the bodies can rely on module
        // being there.
        if (!TestServer::available()) GTEST_SKIP() << "no private server (run through ctest)";
        TestServer::pointClientsAtServer();
        TestServer::recreateSchema(QStringLiteral("banco"));
        form.showCycle(cycle);
        module = folder.startDataModule(ui);
        ASSERT_TRUE(module->conexaoOpen());
        form.setConnections(
            [this] {
                // Counted before the attempt, so a reconnection that fails still counts as one.
                ++reconnects;
                module->reconnectConexao();
            },
            [this] { module->releaseConnections(); });
        form.setQuit([this] { ++quits; });
    }

    ProgramFolder folder;
    RecorderUi ui;
    std::unique_ptr<DataModule> module;
    RecorderDialogs dialogs;
    // The order of these members matters: cycle takes its interface from form, so form must be
    // built first, and it is destroyed after cycle.
    StatusWindow form{dialogs, QStringLiteral("/nonexistent/")};
    StepErrorReporter reporter;
    ProcessingCycle cycle{form.stepUi(), reporter};
    int quits = 0;
    int reconnects = 0;
};

} // namespace

TEST_F(Restart, withTheDatabaseUp_reconnectsSaysSo_startsTheNewInstance_andEnds)
{
    int starts = 0;
    form.setStarter([&] {
        ++starts;
        return QString();
    });
    form.ReiniciarServidor1Click();
    EXPECT_EQ(dialogs.titledTexts(),
              QStringList({QStringLiteral("Informação|Conexão Reiniciada Com Sucesso.\r")}));
    EXPECT_EQ(reconnects, 1);
    EXPECT_FALSE(module->conexaoOpen()) << "let go before the new instance starts";
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(Restart, whenTheNewInstanceCannotStart_saysSoAndKeepsRunning)
{
    form.ReiniciarServidor1Click(); // the default starter: /nonexistent/prjTray
    // The first box reports the successful reconnection, which comes before the attempt to start;
    // the second is the error.
    ASSERT_EQ(dialogs.boxes.size(), 2);
    EXPECT_TRUE(dialogs.titledTexts()[1].startsWith(
        QStringLiteral("Erro|Não foi possível iniciar uma nova instância do monitor")))
        << dialogs.titledTexts()[1].toStdString();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(form.terminating());
    EXPECT_TRUE(cycle.passTimer().isActive());
}

TEST_F(Restart, withTheDatabaseStopped_showsTheErrorDialog_andEndsWithoutANewInstance)
{
    // The server itself still answers, but the database the module connects to is gone. SetUp
    // creates it again for the next test.
    TestServer::exec(QStringLiteral("DROP DATABASE banco")); // the reconnection now fails
    int starts = 0;
    form.setStarter([&] {
        ++starts;
        return QString();
    });
    form.ReiniciarServidor1Click();
    EXPECT_EQ(
        dialogs.titledTexts(),
        QStringList({QStringLiteral("Erro|Não foi Possível Reiniciar a Conexão.\rFinalizando Monitor...")}));
    EXPECT_EQ(reconnects, 1);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(quits, 1);
}
