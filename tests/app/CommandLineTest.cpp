#include "CommandLine.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <vector>

using prjtray::CommandLine;
using Mode = CommandLine::Mode;

namespace {

CommandLine parsed(const QStringList &arguments)
{
    std::vector<QByteArray> bytes{QByteArrayLiteral("prjTray")};
    for (const QString &a : arguments) bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    return CommandLine::parse(int(bytes.size()), argv.data());
}

} // namespace

TEST(CommandLine, eachModeAndTheOptionsItTakes_inAnyOrder)
{
    struct Case {
        QStringList arguments;
        Mode mode;
        QString folder;
        bool json;
    } cases[] = {
        {{}, Mode::Gui, {}, false},
        {{"--folder", "/srv/loja"}, Mode::Gui, "/srv/loja", false},
        {{"--headless"}, Mode::Headless, {}, false},
        {{"--folder", "/srv/loja", "--headless"}, Mode::Headless, "/srv/loja", false},
        {{"--status"}, Mode::Status, {}, false},
        {{"--status", "--json"}, Mode::Status, {}, true},
        {{"--json", "--folder", "/srv/loja", "--status"}, Mode::Status, "/srv/loja", true},
        {{"--status", "--folder", "-x"}, Mode::Status, "-x", false},
        {{"--scramble"}, Mode::Scramble, {}, false},
        {{"--help"}, Mode::Help, {}, false},
        {{"-h"}, Mode::Help, {}, false},
        {{"--version"}, Mode::Version, {}, false},
    };
    for (const Case &c : cases) {
        const CommandLine cl = parsed(c.arguments);
        const std::string name = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(cl.mode, c.mode) << name << ": " << cl.error.toStdString();
        EXPECT_EQ(cl.folder, c.folder) << name;
        EXPECT_EQ(cl.json, c.json) << name;
        EXPECT_EQ(cl.statusAsked, c.mode == Mode::Status) << name;
    }
}

TEST(CommandLine, scrambleTakesTheNextArgument_unlessItIsAnOption)
{
    struct Case {
        QStringList arguments;
        bool fromStdin;
        QString text;
    } cases[] = {
        {{"--scramble"}, true, {}},
        {{"--scramble", "s3nha"}, false, "s3nha"},
        {{"--scramble", ""}, false, ""},
        {{"--scramble", "-senha"}, false, "-senha"},
        {{"--scramble", "--senha"}, false, "--senha"},
    };
    for (const Case &c : cases) {
        const CommandLine cl = parsed(c.arguments);
        const std::string name = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(cl.mode, Mode::Scramble) << name << ": " << cl.error.toStdString();
        EXPECT_EQ(cl.scrambleFromStdin, c.fromStdin) << name;
        EXPECT_EQ(cl.scrambleText, c.text) << name;
    }
}

// Never "the last one wins": a status check that could be turned into a monitor would run one
// as the service's user on a folder and an INI of its caller's choosing.
TEST(CommandLine, conflictingRepeatedOrUnknownArguments_areFaults_andAStatusCheckSaysSo)
{
    struct Case {
        QStringList arguments;
        QString error;
    } cases[] = {
        // --status only reports
        {{"--status", "--headless"}, "--status e --headless não podem ser usadas juntas"},
        {{"--headless", "--status"}, "--headless e --status não podem ser usadas juntas"},
        {{"--status", "--gui"}, "opção desconhecida: --gui"},
        {{"--status", "--headless", "--folder", "/tmp/x"},
         "--status e --headless não podem ser usadas juntas"},
        {{"--status", "--scramble", "s3nha"}, "--status e --scramble não podem ser usadas juntas"},
        {{"--scramble", "--status"}, "--scramble e --status não podem ser usadas juntas"},
        {{"--status", "--help"}, "--status e --help não podem ser usadas juntas"},
        {{"--status", "--version"}, "--status e --version não podem ser usadas juntas"},
        {{"--status", "extra"}, "opção desconhecida: extra"},
        {{"--bogus", "--status"}, "opção desconhecida: --bogus"},
        {{"--status", ""}, "opção desconhecida: "},
        {{"--status", "--status"}, "opção repetida: --status"},
        {{"--status", "--json", "--json"}, "opção repetida: --json"},
        {{"--status", "--folder", "a", "--folder", "b"}, "opção repetida: --folder"},
        {{"--status", "--folder"}, "--folder precisa de uma pasta"},
        {{"--status", "--folder", ""}, "--folder precisa de uma pasta"},
        // a folder named like an option is a folder left out, not a mode turned into a name
        {{"--folder", "--status"}, "--folder precisa de uma pasta"},
        {{"--status", "--folder", "--headless"}, "--status e --headless não podem ser usadas juntas"},
    };
    for (const Case &c : cases) {
        const CommandLine cl = parsed(c.arguments);
        const std::string name = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(cl.mode, Mode::Error) << name;
        EXPECT_EQ(cl.error, c.error) << name;
        EXPECT_TRUE(cl.statusAsked) << name;
    }
}

TEST(CommandLine, conflictsWithoutAStatusCheck_areFaultsOfTheProgram)
{
    struct Case {
        QStringList arguments;
        QString error;
    } cases[] = {
        {{"--headless", "--headless"}, "opção repetida: --headless"},
        {{"--headless", "--scramble"}, "--headless e --scramble não podem ser usadas juntas"},
        {{"--scramble", "--headless"}, "--scramble e --headless não podem ser usadas juntas"},
        {{"--scramble", "a", "--scramble", "b"}, "opção repetida: --scramble"},
        {{"--help", "--version"}, "--help e --version não podem ser usadas juntas"},
        {{"-h", "--help"}, "-h e --help não podem ser usadas juntas"},
        {{"--folder", "a", "--folder", "b"}, "opção repetida: --folder"},
        {{"--folder", "a", "--headless", "--folder", "a"}, "opção repetida: --folder"},
        {{"--folder"}, "--folder precisa de uma pasta"},
        {{"--headless", "--json"}, "--json só acompanha --status"},
        {{"--json"}, "--json só acompanha --status"},
        {{"--scramble", "--folder", "/srv/loja"}, "--folder não acompanha --scramble"},
        {{"--version", "--folder", "/srv/loja"}, "--folder não acompanha --version"},
        {{"--headless", "x"}, "opção desconhecida: x"},
        {{"--Headless"}, "opção desconhecida: --Headless"},
    };
    for (const Case &c : cases) {
        const CommandLine cl = parsed(c.arguments);
        const std::string name = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(cl.mode, Mode::Error) << name;
        EXPECT_EQ(cl.error, c.error) << name;
        EXPECT_FALSE(cl.statusAsked) << name;
    }
}
