// The one-instance socket's server from any request that a local client sends, through a real
// socket: one line, one answer ("status" the health, "show" whether a window showed, anything
// else "unknown"); more than 64 bytes without a line break closes the connection unanswered;
// and every client's place is given back once it has gone.
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cstdint>
#include <cstdlib>

using namespace prjtray;

namespace {

const QByteArray health = R"({"state":"ok","exit_code":0})";
// A safety net: the server answers at once, but a busy machine may hold its thread for seconds.
constexpr qint64 deadlineMs = 60000;

struct Server {
    int argc = 1;
    char name[8] = "prjTray";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir folder;
    SingleInstance guard{folder.path() + u'/'};

    Server()
    {
        if (!folder.isValid() || !guard.tryLock() || !guard.listen([] { return false; })) std::abort();
        guard.setStatusProvider([] { return health; });
    }
};

Server *g_server = nullptr;

Server &server()
{
    if (!g_server) {
        g_server = new Server;
        std::atexit([] { delete g_server; });
    }
    return *g_server;
}

// Runs the events of this thread, where a request to show the window is answered, until `done`.
template <class Done> bool waitFor(QLocalSocket &socket, Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > deadlineMs) return false;
        QCoreApplication::processEvents();
        if (socket.state() == QLocalSocket::ConnectedState)
            socket.waitForReadyRead(1);
        else
            QThread::usleep(100);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Server &s = server();
    const QByteArray request(reinterpret_cast<const char *>(data), qsizetype(size));
    QLocalSocket socket;
    socket.connectToServer(s.guard.socketPath());
    if (!socket.waitForConnected(int(deadlineMs))) __builtin_trap();
    socket.write(request);
    socket.flush();

    const qsizetype lineBreak = request.indexOf('\n');
    const QByteArray question = request.left(lineBreak + 1).trimmed();
    const QByteArray expected = question == "status" ? health + '\n'
                                : question == "show" ? QByteArray("headless\n")
                                                     : QByteArray("unknown\n");
    const auto ended = [&socket] {
        return socket.canReadLine() || socket.state() != QLocalSocket::ConnectedState;
    };
    if (lineBreak >= 0 && lineBreak <= 64) {
        // However the bytes arrive, the server never holds more than 64 without a line break.
        if (!waitFor(socket, ended) || !socket.canReadLine() || socket.readLine() != expected)
            __builtin_trap();
    } else if (lineBreak > 64) {
        // Answered when the line came in one piece, cut off when it did not.
        if (!waitFor(socket, ended)) __builtin_trap();
        if (socket.bytesAvailable() > 0 && socket.readAll() != expected) __builtin_trap();
    } else if (request.size() > 64) {
        if (!waitFor(socket, ended) || socket.bytesAvailable() > 0) __builtin_trap();
    }
    socket.abort();
    if (!waitFor(socket, [&s] { return s.guard.clients() == 0; })) __builtin_trap();
    return 0;
}
