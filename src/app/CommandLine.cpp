#include "CommandLine.h"

#include "PasswordScrambler.h"

#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace prjtray {

CommandLine CommandLine::parse(int argc, char **argv)
{
    CommandLine cl;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == u"--headless") {
            cl.mode = Mode::Headless;
        } else if (arg == u"--scramble") {
            cl.mode = Mode::Scramble;
            if (i + 1 < argc) {
                cl.scrambleFromStdin = false;
                cl.scrambleText = QString::fromLocal8Bit(argv[++i]);
            }
        } else if (arg == u"--status") {
            cl.mode = Mode::Status;
        } else if (arg == u"--json") {
            cl.json = true;
        } else if (arg == u"--folder" && i + 1 < argc) {
            cl.folder = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == u"--help" || arg == u"-h") {
            cl.mode = Mode::Help;
        } else if (arg == u"--version") {
            cl.mode = Mode::Version;
        } else {
            cl.mode = Mode::Error;
            cl.error = QStringLiteral("opção desconhecida: %1").arg(arg);
            return cl;
        }
    }
    if (cl.json && cl.mode != Mode::Status) {
        cl.mode = Mode::Error;
        cl.error = QStringLiteral("--json só acompanha --status");
    }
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
        "  --help, --version\n");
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
