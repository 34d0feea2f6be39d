// The command line from any arguments (separated by NUL bytes, as the kernel hands them over):
// one mode, an error exactly when the mode is one, --json only with --status, no mode flag
// given twice or beside another, and --status beside nothing but --json and --folder.
#include "CommandLine.h"

#include <QList>

#include <cstdint>
#include <vector>

using namespace prjtray;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<QByteArray> arguments = bytes.isEmpty() ? QList<QByteArray>() : bytes.split('\0');
    arguments.prepend("prjTray");
    std::vector<char *> argv;
    for (QByteArray &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const CommandLine cl = CommandLine::parse(int(arguments.size()), argv.data());

    using Mode = CommandLine::Mode;
    if ((cl.mode == Mode::Error) != !cl.error.isEmpty()) __builtin_trap();
    if (cl.json && cl.mode != Mode::Status && cl.mode != Mode::Error) __builtin_trap();
    // What the parse keeps came from an argument: a folder or a text to scramble is never made up.
    const bool folderNamed = arguments.contains(QByteArrayLiteral("--folder"));
    if (!cl.folder.isEmpty() && !folderNamed) __builtin_trap();
    if (!cl.scrambleFromStdin && !arguments.contains(QByteArrayLiteral("--scramble"))) __builtin_trap();
    // The arguments in option places: the one after --folder or --scramble is its value, unless
    // it is one of the program's own options.
    static const QList<QByteArray> known = {"--headless", "--scramble", "--status", "--json",
                                            "--folder",   "--help",     "-h",       "--version"};
    static const QList<QByteArray> modes = {"--headless", "--scramble", "--status",
                                            "--help",     "-h",         "--version"};
    int modeFlags = 0;
    bool unknown = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray &a = arguments[i];
        unknown = unknown || !known.contains(a);
        if (modes.contains(a)) ++modeFlags;
        if ((a == "--folder" || a == "--scramble") && i + 1 < arguments.size() &&
            !known.contains(arguments[i + 1]))
            ++i;
    }
    // Nothing but the listed options is accepted, and one mode a run: a second mode flag, or the
    // same one repeated, is always an error.
    if ((unknown || modeFlags > 1) && cl.mode != Mode::Error) __builtin_trap();
    // --status takes --json and --folder DIR only: anything else beside it is an error, so a
    // status check never runs a monitor.
    if (cl.mode == Mode::Status)
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            const QByteArray &a = arguments[i];
            if (a == "--status" || a == "--json") continue;
            if (a == "--folder" && i + 1 < arguments.size()) {
                ++i;
                continue;
            }
            __builtin_trap();
        }
    if (arguments.contains(QByteArrayLiteral("--status")) && cl.mode != Mode::Status &&
        cl.mode != Mode::Error)
        __builtin_trap();
    return 0;
}
