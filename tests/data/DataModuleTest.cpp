/*
 * Starts a DataModule beside a temporary prjTray.ini, against a private database server or a fake
 * one, and checks which settings it takes, whether the connection opens and what the user is told.
 * DataModuleCreate does the work in one go: it reads or creates the ini, applies the values and
 * tries to connect. Connection and reading problems end as one message in RecorderUi, while a
 * failed write is thrown. Tests that loop over cases give each case its own folder and recorder,
 * so messages and files do not mix.
 */
#include "DataModule.h"
#include "BuildSettings.h"
#include "DbError.h"
#include "FakeMysqlServer.h"
#include "FileOps.h"
#include "PasswordScrambler.h"
#include "ProgramFolder.h"
#include "RecorderUi.h"
#include "TestServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace prjtray;
using namespace testsupport;

namespace {

class DataModuleTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp, so without a server nothing below it runs and the test body
    // is skipped. Both schemas are made anew: NFE is the one a created ini names, banco the one
    // the written files name.
    void SetUp() override
    {
        if (!TestServer::available()) GTEST_SKIP() << "no private server (run through ctest)";
        TestServer::pointClientsAtServer();
        TestServer::recreateSchema(QStringLiteral("NFE"));
        TestServer::recreateSchema(QStringLiteral("banco"));
    }

    // Uses EXPECT because ASSERT cannot return from a function with a result. With no message at
    // all, value(0) gives an empty string instead of reading past the list, so the caller's own
    // check fails in the ordinary way.
    QString onlyMessage() const
    {
        EXPECT_EQ(ui.messages.size(), 1) << ui.messages.join(u" | ").toStdString();
        return ui.messages.value(0);
    }

    ProgramFolder folder;
    RecorderUi ui;
};

} // namespace

TEST_F(DataModuleTest, missingIni_isCreatedInOrderForItsOwner_andTheConnectionOpensWithIt)
{
    DataModule module(folder.executable(), ui);
    module.DataModuleCreate();

    const QString text = QString::fromUtf8(folder.readFile(QStringLiteral("prjTray.ini")));
    // Fixes the order of the sections as well as their values. The password must be 14 upper-case
    // hex digits, which are captured so that they can be unscrambled below.
    const QRegularExpression layout(
        QStringLiteral("^\\[HostName\\]\nHostName=localhost\n\\[DataBase\\]\nDataBase=NFE\n\\[User_Name\\]\n"
                       "User_Name=root\n\\[PassWord\\]\nPassWord=([0-9A-F]{14})\n$"));
    const auto match = layout.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    // "D" turns the scrambled form back and "C", used further down, produces it. Comparing the
    // unscrambled text avoids tying the test to one particular scrambled form.
    EXPECT_EQ(CriptografaSenha(QStringLiteral("D"), match.captured(1)),
              QString::fromLatin1(build::defaultPassword));
    // The mask keeps the owner, user, group and other digits of Qt's hexadecimal flags. Read and
    // write for owner and user give 0x6600, so a single group or other bit, such as 0x0040, fails
    // the comparison.
    EXPECT_EQ(QFileInfo(folder.file(QStringLiteral("prjTray.ini"))).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);

    EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join(u" | ").toStdString();
    EXPECT_TRUE(module.conexaoOpen());
    EXPECT_EQ(module.settings().database, QStringLiteral("NFE"));

    // A second start reads the file and writes nothing.
    const QByteArray before = folder.readFile(QStringLiteral("prjTray.ini"));
    DataModule again(folder.executable(), ui);
    again.DataModuleCreate();
    EXPECT_EQ(folder.readFile(QStringLiteral("prjTray.ini")), before);
}

TEST_F(DataModuleTest, handWrittenIni_withOtherCaseBlanksQuotesAndBom_readsTheSameValues)
{
    // The first three bytes are the UTF-8 byte order mark; the bracket after them is no hex digit,
    // so it ends the last escape. Names differ in case from the created file, and the values carry
    // blanks, double quotes or single quotes that must be stripped.
    folder.writeFile(QStringLiteral("prjTray.ini"),
                     "\xEF\xBB\xBF[hostname]\r\n hostname = \"localhost\" \r\n"
                     "[DATABASE]\r\nDATABASE='banco'\r\n"
                     "[user_name]\r\nuser_name = root\r\n"
                     "[password]\r\npassword = " +
                         CriptografaSenha(QStringLiteral("C"), TestServer::rootPassword()).toLatin1() +
                         "\r\n");
    DataModule module(folder.executable(), ui);
    module.DataModuleCreate();
    EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join(u" | ").toStdString();
    EXPECT_TRUE(module.conexaoOpen());
    EXPECT_EQ(module.settings().hostName, QStringLiteral("localhost"));
    // The value that shows the file was really read: a created ini would say NFE here, while its
    // host and user would be the same as these.
    EXPECT_EQ(module.settings().database, QStringLiteral("banco"));
    EXPECT_EQ(module.settings().userName, QStringLiteral("root"));
}

TEST_F(DataModuleTest, anIniThatCannotBeRead_stopsTheConnection_insteadOfTheBuiltInValues)
{
    // A directory under the ini's name exists but cannot be opened as a file, even by root, whom
    // permission bits would not stop.
    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("prjTray.ini")))); // exists, cannot be read
    DataModule module(folder.executable(), ui);
    module.DataModuleCreate();
    EXPECT_TRUE(onlyMessage().startsWith(QStringLiteral("Não conectou: "))) << onlyMessage().toStdString();
    // A later explicit open must fail too, otherwise the module would connect with the built-in
    // values after the user was told it had not.
    EXPECT_THROW(module.openConexao(), prjtray::DbError);
    EXPECT_FALSE(module.conexaoOpen());
}

TEST_F(DataModuleTest, aPassWordThatIsNotScrambled_isSaidSoWithoutQuotingIt_andNoConnectionIsTried)
{
    folder.writeFile(QStringLiteral("prjTray.ini"),
                     "[HostName]\nHostName=127.0.0.1\n[DataBase]\nDataBase=banco\n"
                     "[User_Name]\nUser_Name=caixa\n[PassWord]\nPassWord=senha1\n");
    DataModule module(folder.executable(), ui);
    module.DataModuleCreate();
    // Compared whole, so the text senha1 cannot appear in the message.
    EXPECT_EQ(onlyMessage(), QStringLiteral("Não conectou: o PassWord de prjTray.ini não é uma senha "
                                            "embaralhada (escreva-o com prjTray --scramble)"));
    EXPECT_FALSE(module.conexaoOpen());
    EXPECT_THROW(module.openConexao(), prjtray::DbError) << "not as root with the built-in password either";
    const LocalSettings atLoad = settingsAtLoad();
    EXPECT_EQ(module.settings().hostName, atLoad.hostName);
    EXPECT_EQ(module.settings().database, atLoad.database);
    EXPECT_EQ(module.settings().userName, atLoad.userName);
    EXPECT_EQ(module.settings().password, atLoad.password);
}

TEST_F(DataModuleTest, serverUnreachableOrLoginRefused_reportsTheServersMessage_andGoesOn)
{
    struct Case {
        const char *name;
        QString host;
        QString password;
        const char *messagePart;
    } cases[] = {
        {"nothing listens", QStringLiteral("127.0.0.2"), TestServer::rootPassword(), "Can't connect"},
        {"wrong password", QStringLiteral("localhost"), QStringLiteral("errada"),
         "Access denied for user 'root'"},
    };
    for (const Case &c : cases) {
        ProgramFolder local;
        local.writeIni(QStringLiteral("banco"), QStringLiteral("root"), c.password, c.host);
        RecorderUi recorder;
        DataModule module(local.executable(), recorder);
        module.DataModuleCreate();
        // ASSERT rather than EXPECT, because the lines below index messages[0].
        ASSERT_EQ(recorder.messages.size(), 1) << c.name;
        EXPECT_TRUE(recorder.messages[0].startsWith(QStringLiteral("Não conectou: ")));
        EXPECT_TRUE(recorder.messages[0].contains(QLatin1StringView(c.messagePart)))
            << recorder.messages[0].toStdString();
        EXPECT_FALSE(recorder.messages[0].contains(c.password)) << "the password is never shown";
        EXPECT_FALSE(module.conexaoOpen());
        // Unlike a file that cannot be used, a failed login leaves the file's values in place.
        EXPECT_EQ(module.settings().hostName, c.host) << "the settings stay applied for later opens";
    }
}

TEST_F(DataModuleTest, emptyPassWord_usesTheEmptyPassword)
{
    // Accounts belong to the server and not to the schema, so one left by an earlier run would
    // make CREATE USER fail. Created without a password, the account refuses a login that sends
    // one.
    TestServer::exec(QStringLiteral("DROP USER IF EXISTS 'semsenha'@'localhost'"));
    TestServer::exec(QStringLiteral("CREATE USER 'semsenha'@'localhost'"));
    TestServer::exec(QStringLiteral("GRANT ALL ON banco.* TO 'semsenha'@'localhost'"));
    // An empty PassWord is a valid value and must not be reported as unscrambled, as senha1 is.
    folder.writeFile(QStringLiteral("prjTray.ini"),
                     "[HostName]\nHostName=localhost\n[DataBase]\nDataBase=banco\n"
                     "[User_Name]\nUser_Name=semsenha\n[PassWord]\nPassWord=\n");
    DataModule module(folder.executable(), ui);
    module.DataModuleCreate();
    EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join(u" | ").toStdString();
    EXPECT_TRUE(module.conexaoOpen());
}

TEST_F(DataModuleTest, iniThatExistsButCannotBeRead_isReportedAsSuch)
{
    QDir().mkpath(folder.file(QStringLiteral("prjTray.ini"))); // a folder in its place
    DataModule module(folder.executable(), ui);
    module.DataModuleCreate();
    // The longer prefix tells a reading error from a refused or unreachable server, whose messages
    // also begin with "Não conectou: ".
    EXPECT_TRUE(onlyMessage().startsWith(
        QStringLiteral("Não conectou: Não foi possível ler o arquivo de configuração")))
        << onlyMessage().toStdString();
    EXPECT_FALSE(module.conexaoOpen());
}

TEST_F(DataModuleTest, iniThatCannotBeWritten_throwsAWriteErrorNamingTheFile_andKeepsTheValuesAtLoad)
{
    // The ini belongs beside the executable, and the folder missing does not exist, so creating
    // the file fails.
    const QString executable = folder.file(QStringLiteral("missing/prjTray"));
    DataModule module(executable, ui);
    try {
        module.DataModuleCreate();
        ADD_FAILURE() << "no error";
    } catch (const FileError &e) {
        // Only FileError is caught; another exception type would leave the test body and be
        // reported by gtest as a failure.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("missing/prjTray.ini"))) << e.what();
    }
    EXPECT_FALSE(module.conexaoOpen());
    EXPECT_EQ(module.settings().database, settingsAtLoad().database);
}

TEST_F(DataModuleTest, anImpostorOnTheTcpPortThatSwitchesToAPluginThatGivesThePasswordAway_getsNothing)
{
    using Switch = FakeMysqlServer::Switch;
    const QString sha256 = QStringLiteral("o servidor pediu a senha pelo método %1, que a entrega ao "
                                          "servidor, numa conexão sem TLS verificado: recusado, nenhuma "
                                          "senha enviada");
    const QString offTheList = QStringLiteral("o servidor pediu o método de login %1, que não está entre "
                                              "os permitidos: recusado, nenhuma senha enviada");
    struct Case {
        Switch to;
        // A reference to one of the two strings above, which outlive the array. Sha256 and
        // CachingSha2 share a reason; OldPassword is turned down for not being on the list of
        // permitted methods.
        const QString &reason;
    } cases[] = {{Switch::Sha256, sha256}, {Switch::CachingSha2, sha256}, {Switch::OldPassword, offTheList}};
    for (const Case &c : cases) {
        const Switch to = c.to;
        const QString plugin = QString::fromLatin1(FakeMysqlServer::pluginName(to));
        SCOPED_TRACE(plugin.toStdString());
        // Where the SSH tunnel's local end would listen, with its own RSA key to offer.
        FakeMysqlServer impostor(to);
        ProgramFolder local;
        // The numeric address matters: with localhost the client library would use the Unix socket
        // and never reach the fake server's port.
        local.writeIni(QStringLiteral("banco"), QStringLiteral("caixa"), QStringLiteral("Segredo7"),
                       QStringLiteral("127.0.0.1"));
        RecorderUi recorder;
        DataModule module(local.executable(), recorder);
        // Must come before DataModuleCreate, which already opens the connection.
        module.Conexao().setPort(impostor.port());
        module.DataModuleCreate();
        EXPECT_EQ(recorder.messages, QStringList(QStringLiteral("Não conectou: ") + c.reason.arg(plugin)));
        EXPECT_FALSE(module.conexaoOpen());
        // Without this check, the empty byte count below would also pass if the client had never
        // connected.
        EXPECT_GE(impostor.logins(), 1) << "the login reached the switch";
        EXPECT_EQ(impostor.receivedAfterSwitch(), QByteArray())
            << "not a byte for the plugin: neither the password nor its encrypted form";
        // Covers the whole exchange, including the login packet sent before the switch was
        // requested.
        EXPECT_FALSE(impostor.received().contains("Segredo7"));
    }
}

TEST_F(DataModuleTest, nativeAndEd25519Logins_openOverTheSocketAndOverTcp)
{
    // Installing a plugin that is already loaded is an error, and it stays loaded on the server
    // between runs, so it is installed only when the count is 0.
    if (TestServer::scalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.PLUGINS "
                                          "WHERE PLUGIN_NAME = 'ed25519'")) == QStringLiteral("0"))
        TestServer::exec(QStringLiteral("INSTALL SONAME 'auth_ed25519'"));
    struct Case {
        const char *method;
        const char *host;
    } cases[] = {{"mysql_native_password", "localhost"},
                 {"mysql_native_password", "127.0.0.1"},
                 {"ed25519", "localhost"},
                 {"ed25519", "127.0.0.1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " to " + c.host);
        const QString user = QStringLiteral("'caixa'@'%1'").arg(QLatin1StringView(c.host));
        // The third case reuses 'caixa'@'localhost' from the first with another method, so the
        // account has to be dropped before it can be created again.
        TestServer::exec(QStringLiteral("DROP USER IF EXISTS %1").arg(user));
        TestServer::exec(QStringLiteral("CREATE USER %1 IDENTIFIED VIA %2 USING PASSWORD('Segredo7')")
                             .arg(user, QLatin1StringView(c.method)));
        TestServer::exec(QStringLiteral("GRANT ALL ON banco.* TO %1").arg(user));
        ProgramFolder local;
        local.writeIni(QStringLiteral("banco"), QStringLiteral("caixa"), QStringLiteral("Segredo7"),
                       QLatin1StringView(c.host));
        RecorderUi recorder;
        DataModule module(local.executable(), recorder);
        module.DataModuleCreate();
        EXPECT_TRUE(recorder.messages.isEmpty()) << recorder.messages.join(u" | ").toStdString();
        EXPECT_TRUE(module.conexaoOpen());
    }
}
