// prjTray: the sync monitor of the shop's point-of-sale database.

#include "CommandLine.h"
#include "Startup.h"
#include "StatusReport.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <sys/prctl.h>

using namespace prjtray;

int main(int argc, char **argv)
{
    // The passwords live in this process's memory: no core file, no ptrace by other processes
    // of the same user.
    ::prctl(PR_SET_DUMPABLE, 0);

    // Decided before any Qt application object exists: QApplication aborts without a display.
    const CommandLine commandLine = CommandLine::parse(argc, argv);
    // Through the environment, so that the instance that a restart starts keeps it.
    const QString folder =
        !commandLine.folder.isEmpty() ? commandLine.folder : qEnvironmentVariable("PRJTRAY_FOLDER");
    const bool monitors = commandLine.mode == CommandLine::Mode::Gui ||
                          commandLine.mode == CommandLine::Mode::Headless ||
                          commandLine.mode == CommandLine::Mode::Status;
    if (monitors && !folder.isEmpty()) {
        if (!QFileInfo(folder).isDir()) {
            QTextStream(stderr) << "prjTray: a pasta " << folder << " não existe\n";
            if (commandLine.mode != CommandLine::Mode::Status) return 2;
            // A monitoring check: the state is unknown, said as the check's format says it.
            if (commandLine.json) QTextStream(stdout) << statusUnknownJson();
            return 3;
        }
        qputenv("PRJTRAY_FOLDER", QFile::encodeName(QFileInfo(folder).absoluteFilePath()));
    }
    switch (commandLine.mode) {
    case CommandLine::Mode::Help:
        QTextStream(stdout) << CommandLine::usage();
        return 0;
    case CommandLine::Mode::Version:
        QTextStream(stdout) << "prjTray " << PRJTRAY_VERSION << '\n';
        return 0;
    case CommandLine::Mode::Error:
        QTextStream(stderr) << "prjTray: " << commandLine.error << '\n' << CommandLine::usage();
        if (!commandLine.statusAsked) return 2;
        // A misspelt monitoring check is "unknown" to the monitoring system, not "critical".
        if (commandLine.json) QTextStream(stdout) << statusUnknownJson();
        return 3;
    case CommandLine::Mode::Scramble:
        return runScramble(commandLine);
    case CommandLine::Mode::Headless:
        return runHeadless(argc, argv);
    case CommandLine::Mode::Status:
        return runStatus(argc, argv, commandLine.json);
    case CommandLine::Mode::Gui:
        break;
    }
    return runGui(argc, argv);
}
