#include "FakeMysqlServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Reads one packet, or nothing after two seconds of silence.
QByteArray readPacket(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 2000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        bytes.append(buffer, n);
        if (bytes.size() >= 4) {
            const int length = quint8(bytes[0]) | quint8(bytes[1]) << 8 | quint8(bytes[2]) << 16;
            if (bytes.size() >= 4 + length) break;
        }
    }
    return bytes;
}

} // namespace

FakeMysqlServer::FakeMysqlServer()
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

FakeMysqlServer::~FakeMysqlServer()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

QByteArray FakeMysqlServer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

void FakeMysqlServer::serve()
{
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        talk(client);
        ::close(client);
    }
}

void FakeMysqlServer::talk(int client)
{
    const QByteArray hello = packet(0, handshake());
    ::send(client, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL);
    QByteArray got = readPacket(client); // the login: user name and a hash, never the password
    ++m_logins;
    // Switch to the clear-text plugin: whatever comes back would be the password itself.
    const QByteArray change = packet(2, QByteArray("\xFE", 1) + "mysql_clear_password" + '\0');
    ::send(client, change.constData(), size_t(change.size()), MSG_NOSIGNAL);
    got += readPacket(client);
    std::lock_guard lock(m_mutex);
    m_received += got;
}

} // namespace testsupport
