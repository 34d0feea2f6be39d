#pragma once
// The program's command line, decided before any Qt application object exists
// (a QApplication aborts without a display, so --headless and --scramble must know first).

#include <QString>

namespace prjtray {

// One mode a run: at most one of --headless, --scramble, --status, --help (-h), --version,
// each option at most once, never "the last one wins". --status only reports: it takes --json
// and --folder and nothing else, so that a status check allowed to run as the service's user
// (sudo) cannot be turned into a monitor on a folder of its caller's choosing. --folder goes
// with the monitor's modes and --status only. A value (--folder's, --scramble's text) is the
// next argument unless that is one of these options.
struct CommandLine {
    enum class Mode { Gui, Headless, Scramble, Status, Help, Version, Error };
    Mode mode = Mode::Gui;
    bool json = false; // --status --json
    bool scrambleFromStdin = true;
    QString scrambleText; // --scramble TEXT
    QString folder;       // --folder DIR: the program folder, instead of the default one
    QString error;        // Mode::Error: what is wrong, in the program's words
    // --status was among the arguments: a fault is then the status check's "unknown" (exit
    // code 3), not a failure of the program (2).
    bool statusAsked = false;

    static CommandLine parse(int argc, char **argv);
    static QString usage();
};

// The program folder of the package's build (where its service keeps everything it writes),
// used when neither --folder nor PRJTRAY_FOLDER names one; empty in every other build, where
// that folder is the executable's own. Needs no application object.
QString packagedProgramFolder();

// prjTray --scramble: prints the scrambled form of the text (or of one line of standard
// input, read without echo on a terminal). Run by root, it says on standard error that it
// need not be, and prints the result all the same. Returns the process's exit code.
int runScramble(const CommandLine &commandLine);

} // namespace prjtray
