#include "CommandLine.h"

#include "PasswordScrambler.h"

#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace prjtray {

namespace {

struct ModeFlag {
    const char *flag;
    CommandLine::Mode mode;
};
constexpr ModeFlag modeFlags[] = {
    {"--headless", CommandLine::Mode::Headless},
    {"--scramble", CommandLine::Mode::Scramble},
    {"--status", CommandLine::Mode::Status},
    {"--help", CommandLine::Mode::Help},
    {"-h", CommandLine::Mode::Help},
    {"--version", CommandLine::Mode::Version},
};

const ModeFlag *modeFlag(const QString &arg)
{
    for (const ModeFlag &m : modeFlags)
        if (arg == QLatin1StringView(m.flag)) return &m;
    return nullptr;
}

bool ownOption(const QString &arg)
{
    return modeFlag(arg) != nullptr || arg == u"--json" || arg == u"--folder";
}

} // namespace

CommandLine CommandLine::parse(int argc, char **argv)
{
    CommandLine cl;
    QStringList flags;               // the mode flags, as given
    QStringList seen;                // every option, as given: none may come twice
    std::optional<QString> unknown;  // the first argument that is no option
    std::optional<QString> repeated; // the first option given twice
    bool folderGiven = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // A value is the next argument unless that is one of the options: "--folder --status"
        // is a folder left out, not a folder named --status.
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= argc) return std::nullopt;
            const QString next = QString::fromLocal8Bit(argv[i + 1]);
            if (ownOption(next)) return std::nullopt;
            ++i;
            return next;
        };
        if (ownOption(arg)) {
            if (seen.contains(arg) && !repeated) repeated = arg;
            seen << arg;
        }
        if (arg == u"--status") cl.statusAsked = true;
        if (const ModeFlag *m = modeFlag(arg)) {
            flags << arg;
            cl.mode = m->mode;
            if (m->mode == Mode::Scramble) {
                if (const std::optional<QString> text = value()) {
                    cl.scrambleFromStdin = false;
                    cl.scrambleText = *text;
                }
            }
        } else if (arg == u"--json") {
            cl.json = true;
        } else if (arg == u"--folder") {
            folderGiven = true;
            cl.folder = value().value_or(QString());
        } else if (!unknown) {
            unknown = arg;
        }
    }
    // The first fault found is the one said; all arguments are read first, so that a status
    // check that went wrong anywhere is still told apart by statusAsked.
    const auto fault = [&]() -> QString {
        if (unknown) return QStringLiteral("opção desconhecida: %1").arg(*unknown);
        if (repeated) return QStringLiteral("opção repetida: %1").arg(*repeated);
        // One mode a run: a status check never becomes a monitor, whatever follows it.
        if (flags.size() > 1)
            return QStringLiteral("%1 e %2 não podem ser usadas juntas").arg(flags[0], flags[1]);
        if (folderGiven && cl.folder.isEmpty()) return QStringLiteral("--folder precisa de uma pasta");
        if (cl.json && cl.mode != Mode::Status) return QStringLiteral("--json só acompanha --status");
        if (folderGiven && cl.mode != Mode::Gui && cl.mode != Mode::Headless && cl.mode != Mode::Status)
            return QStringLiteral("--folder não acompanha %1").arg(flags.value(0));
        return {};
    };
    cl.error = fault();
    if (!cl.error.isEmpty()) cl.mode = Mode::Error;
    return cl;
}

QString CommandLine::usage()
{
    static const QString text = QStringLiteral(
        "Uso: prjTray [opção]\n"
        "  (nenhuma)          o monitor com sua janela de estado\n"
        "  --headless         o monitor sem janela (servidor, serviço); SIGTERM encerra após a passagem\n"
        "  --scramble         lê uma linha da entrada padrão e imprime a senha embaralhada\n"
        "  --scramble TEXTO   o mesmo para TEXTO (só em scripts: argumentos são visíveis a outros)\n"
        "  --folder PASTA     a pasta do programa (INI, log, pastas de importação), em vez %1;\n"
        "                     também PRJTRAY_FOLDER=PASTA no ambiente\n"
        "  --status [--json]  o estado do monitor em execução nesta pasta, um item por linha (ou um\n"
        "                     objeto JSON); código de saída 0 ok, 1 atenção, 2 crítico, 3 sem resposta\n"
        "  --help, --version\n"
        "Uma opção de modo por vez, cada opção uma vez; --status aceita só --json e --folder.\n");
    const QString packaged = packagedProgramFolder();
    return text.arg(packaged.isEmpty() ? QStringLiteral("da pasta do executável")
                                       : QStringLiteral("de ") + packaged);
}

namespace {

// Empty when standard input ends before a line does.
std::optional<std::string> readLineWithoutEcho()
{
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fputs("Senha: ", stderr);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!read && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

} // namespace

int runScramble(const CommandLine &commandLine)
{
    // Warned, not refused: an installer may have no other user at hand, and the result is the
    // same text whoever asks.
    if (::geteuid() == 0)
        std::fputs("prjTray: aviso: --scramble rodando como root, o que ele não precisa: rode-o como o "
                   "usuário do serviço (runuser -u prjtray -- prjTray --scramble) ou como qualquer outro "
                   "usuário\n",
                   stderr);
    QString plain = commandLine.scrambleText;
    if (commandLine.scrambleFromStdin) {
        const std::optional<std::string> line = readLineWithoutEcho();
        if (!line) {
            std::fputs("prjTray: nenhuma senha lida: a entrada padrão terminou antes de uma linha\n", stderr);
            return 2;
        }
        plain = QString::fromLocal8Bit(QByteArray::fromStdString(*line));
    }
    if (!scramblesFaithfully(plain)) {
        std::fputs("prjTray: esta senha não pode ser guardada: ela tem caracteres fora de Windows-1252 "
                   "ou os códigos 0 ou 255, que não voltam iguais\n",
                   stderr);
        return 1;
    }
    QTextStream(stdout) << CriptografaSenha(QStringLiteral("C"), plain) << '\n';
    return 0;
}

} // namespace prjtray
