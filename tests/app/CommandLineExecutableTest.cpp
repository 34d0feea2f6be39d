// The real executable given a command line that is at fault: it says so and starts nothing,
// whatever it was asked to start along with it.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QStringList entries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(CommandLineExecutable, aStatusCheckWithAnotherMode_orAFaultyLine_exitsAtOnce_andStartsNothing)
{
    // The executable in a folder of its own: the program folder when none is named.
    QTemporaryDir program, named, home, runtime;
    const QString executable = program.filePath(u"prjTray"_s);
    ASSERT_TRUE(QFile::copy(QStringLiteral(PRJTRAY_EXECUTABLE), executable));
    QFile::setPermissions(executable, QFile::permissions(executable) | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"PRJTRAY_FOLDER"_s);
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);

    struct Case {
        QStringList arguments;
        int code;
        QByteArray out;
    } cases[] = {
        {{u"--status"_s, u"--headless"_s}, 3, {}},
        {{u"--status"_s, u"--gui"_s}, 3, {}},
        {{u"--headless"_s, u"--status"_s, u"--folder"_s, named.path()}, 3, {}},
        {{u"--status"_s, u"--json"_s, u"--folder"_s, named.path(), u"--headless"_s},
         3,
         R"({"state":"unknown","exit_code":3})"
         "\n"},
        {{u"--status"_s, u"--folder"_s, named.path(), u"--scramble"_s, u"s3nha"_s}, 3, {}},
        {{u"--headless"_s, u"--headless"_s}, 2, {}},
        {{u"--headless"_s, u"--folder"_s, named.path(), u"--folder"_s, named.path()}, 2, {}},
        {{u"--folder"_s, named.path(), u"--gui"_s}, 2, {}},
    };
    for (const Case &c : cases) {
        const std::string name = c.arguments.join(u' ').toStdString();
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(executable, c.arguments);
        ASSERT_TRUE(process.waitForStarted(30000)) << name;
        // A safety net: a line at fault ends at once, one that started a monitor never does.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished(30000);
            ADD_FAILURE() << name << ": still running";
        }
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << name;
        EXPECT_EQ(process.exitCode(), c.code) << name;
        EXPECT_EQ(process.readAllStandardOutput(), c.out) << name;
        EXPECT_TRUE(process.readAllStandardError().startsWith("prjTray: ")) << name;
        EXPECT_EQ(entries(program.path()), QStringList{u"prjTray"_s}) << name;
        for (const QTemporaryDir *empty : {&named, &home, &runtime})
            EXPECT_EQ(entries(empty->path()), QStringList{}) << name << " in " << empty->path().toStdString();
    }
}
