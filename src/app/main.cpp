// prjTray: the sync monitor of the shop's point-of-sale database.

#include "CommandLine.h"
#include "DbError.h"
#include "Log.h"
#include "LogUi.h"
#include "untDm.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using namespace prjtray;

int main(int argc, char **argv)
{
    const CommandLine commandLine = CommandLine::parse(argc, argv);
    switch (commandLine.mode) {
    case CommandLine::Mode::Help:
        QTextStream(stdout) << CommandLine::usage();
        return 0;
    case CommandLine::Mode::Version:
        QTextStream(stdout) << "prjTray " << PRJTRAY_VERSION << '\n';
        return 0;
    case CommandLine::Mode::Error:
        QTextStream(stderr) << "prjTray: " << commandLine.error << '\n' << CommandLine::usage();
        return 2;
    case CommandLine::Mode::Scramble:
        return runScramble(commandLine);
    case CommandLine::Mode::Gui:
    case CommandLine::Mode::Headless:
        break;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Monitor - VORDELA - 2010.1"));
    const QString folder = QCoreApplication::applicationDirPath() + u'/';
    Log::open(folder + QStringLiteral("prjTray.log"), true);
    Log::write(QStringLiteral("prjTray %1 iniciado").arg(QLatin1StringView(PRJTRAY_VERSION)));

    LogUi ui;
    Tdm module(QCoreApplication::applicationFilePath(), ui);
    dm = &module;
    try {
        module.DataModuleCreate();
    } catch (const std::exception &e) {
        ui.showMessage(messageOf(e));
    }
    const int code = app.exec();
    dm = nullptr;
    return code;
}
