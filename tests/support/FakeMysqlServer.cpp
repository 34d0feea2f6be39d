#include "FakeMysqlServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace testsupport {

namespace {

QByteArray packet(quint8 sequence, const QByteArray &payload)
{
    QByteArray p;
    p.append(char(payload.size() & 0xFF))
        .append(char((payload.size() >> 8) & 0xFF))
        .append(char(payload.size() >> 16));
    p.append(char(sequence));
    return p + payload;
}

QByteArray handshake()
{
    QByteArray h;
    h.append(char(10));                          // protocol version
    h.append("5.5.5-10.11.0-fake").append('\0'); // server version
    h.append("\x01\x00\x00\x00", 4);             // thread id
    h.append("abcdefgh", 8).append('\0');        // scramble, part 1
    h.append("\x0D\xA2", 2);                     // capabilities: protocol 41, secure, no TLS
    h.append(char(33));                          // utf8
    h.append("\x02\x00", 2);                     // status
    h.append("\x3A\x00", 2);                     // capabilities: plugin auth, attributes
    h.append(char(21));                          // scramble length
    h.append(QByteArray(10, '\0'));              // reserved
    h.append("ijklmnopqrst", 12).append('\0');   // scramble, part 2
    h.append("mysql_native_password").append('\0');
    return h;
}

// The impostor's own key: a client that takes it encrypts the password for the impostor.
const char impostorKey[] = "-----BEGIN PUBLIC KEY-----\n"
                           "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAttxzgSmM4FGJrczSaHvR\n"
                           "PdEFXu6Uz5YOKhUV8Iz5GsrgesCkTvR2IuGE7T/TvNBK97uiLogKd4tdG2DiE6is\n"
                           "K4o9KP2zlafuUDFuM/1gW05y/K7YDkpQqFBm+JOL+B/GykrPSC81gZGRR3QEyjpy\n"
                           "mKmPwpn569JJiclprmiIZcbospJsWJ6A69kIvXWc8U2ZV0vs7hnI4eJj6+NaxSVo\n"
                           "g3m2AeilQ4Vmg16PybGt1qrtibXO7KsmEuRqyiZMoHwkn2Znst/uEShrvMkfTB20\n"
                           "Ua4ASTNrTvb/lZ9By2qIT1E6uBvMHgC/wsGOPEG2ARBY0RpG8WRFGuqRHHA/T1Yo\n"
                           "3wIDAQAB\n"
                           "-----END PUBLIC KEY-----\n";

// Reads one packet, or what came before the client hung up. Silence is not taken for "nothing
// sent": a client slowed by a busy machine may answer late. The deadline is only a safety net.
QByteArray readPacket(int fd)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) < 0 && errno != EINTR) break;
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, n);
        if (bytes.size() >= 4) {
            const int length = quint8(bytes[0]) | quint8(bytes[1]) << 8 | quint8(bytes[2]) << 16;
            if (bytes.size() >= 4 + length) break;
        }
    }
    return bytes;
}

void send(int fd, const QByteArray &bytes)
{
    ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
}

} // namespace

const char *FakeMysqlServer::pluginName(Switch to)
{
    switch (to) {
    case Switch::Sha256:
        return "sha256_password";
    case Switch::CachingSha2:
        return "caching_sha2_password";
    case Switch::OldPassword:
        return "mysql_old_password";
    case Switch::ClearText:
        break;
    }
    return "mysql_clear_password";
}

FakeMysqlServer::FakeMysqlServer(Switch to)
    : m_switch(to)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener, 8);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

FakeMysqlServer::FakeMysqlServer(Switch to, const QString &socketPath)
    : m_switch(to)
    , m_socketPath(socketPath.toLocal8Bit())
{
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_socketPath.constData(), sizeof address.sun_path - 1);
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener, 8);
    m_thread = std::thread([this] { serve(); });
}

FakeMysqlServer::~FakeMysqlServer()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
    if (!m_socketPath.isEmpty()) ::unlink(m_socketPath.constData());
}

QByteArray FakeMysqlServer::received() const
{
    std::unique_lock lock(m_mutex);
    m_ended.wait_for(lock, std::chrono::seconds(60), [this] { return !m_talking; });
    return m_received;
}

QByteArray FakeMysqlServer::receivedAfterSwitch() const
{
    std::unique_lock lock(m_mutex);
    m_ended.wait_for(lock, std::chrono::seconds(60), [this] { return !m_talking; });
    return m_afterSwitch;
}

void FakeMysqlServer::serve()
{
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        {
            std::lock_guard lock(m_mutex);
            m_talking = true;
        }
        talk(client);
        ::close(client);
        {
            std::lock_guard lock(m_mutex);
            m_talking = false;
        }
        m_ended.notify_all();
    }
}

void FakeMysqlServer::talk(int client)
{
    send(client, packet(0, handshake()));
    const QByteArray login = readPacket(client); // user name and a hash, never the password
    ++m_logins;
    QByteArray change = QByteArray("\xFE", 1) + pluginName(m_switch) + '\0';
    if (m_switch == Switch::OldPassword)
        change += QByteArray("ABCDEFGH") + '\0'; // a pre-4.1 scramble
    else if (m_switch != Switch::ClearText)
        change += QByteArray("ABCDEFGHIJKLMNOPQRST") + '\0'; // a new scramble
    send(client, packet(2, change));
    // From here every byte is the client's answer to the switch.
    QByteArray after = readPacket(client);
    const QByteArray key = QByteArray(1, '\x01') + impostorKey; // "more data": the key
    if (m_switch == Switch::Sha256 && after.endsWith('\x01')) {
        // The client asked for the server's key: the impostor's goes back.
        send(client, packet(4, key));
        after += readPacket(client);
    } else if (m_switch == Switch::CachingSha2 && after.size() > 4) {
        // A SHA-256 hash came (not the password): the impostor says it needs the full login,
        // which over a connection without TLS means the RSA-encrypted password.
        send(client, packet(4, QByteArray("\x01\x04", 2)));
        const QByteArray request = readPacket(client);
        after += request;
        if (request.endsWith('\x02')) {
            send(client, packet(6, key));
            after += readPacket(client);
        }
    }
    std::lock_guard lock(m_mutex);
    m_received += login + after;
    m_afterSwitch += after;
}

} // namespace testsupport
