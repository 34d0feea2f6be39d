// The command line from any arguments (separated by NUL bytes, as the kernel hands them over):
// one mode, an error exactly when the mode is one, and --json only with --status.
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
    // Nothing but the listed options is accepted.
    static const QList<QByteArray> known = {"--headless", "--scramble", "--status", "--json",
                                            "--folder",   "--help",     "-h",       "--version"};
    if (cl.mode != Mode::Error && !folderNamed && !arguments.contains(QByteArrayLiteral("--scramble")))
        for (qsizetype i = 1; i < arguments.size(); ++i)
            if (!known.contains(arguments[i])) __builtin_trap();
    return 0;
}
