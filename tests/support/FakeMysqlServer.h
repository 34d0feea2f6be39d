#pragma once
// A listener on 127.0.0.1 that speaks the first steps of the MySQL protocol and then asks the
// client to switch to the clear-text password plugin, as a hostile server or someone in the
// middle would. It offers no TLS. Everything the clients send is kept for the test to search.

#include <QByteArray>
#include <atomic>
#include <mutex>
#include <thread>

namespace testsupport {

class FakeMysqlServer {
public:
    FakeMysqlServer();  // listening at once, on a free port
    ~FakeMysqlServer(); // stops and joins

    int port() const { return m_port; }
    QByteArray received() const;
    int logins() const { return m_logins; }

private:
    void serve();
    void talk(int client);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_logins{0};
    mutable std::mutex m_mutex;
    QByteArray m_received;
    std::thread m_thread;
};

} // namespace testsupport
