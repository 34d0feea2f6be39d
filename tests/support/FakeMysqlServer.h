#pragma once
// A listener on 127.0.0.1 (or on a Unix socket) that speaks the first steps of the MySQL
// protocol and then asks the client to switch to a plugin that hands the password over, as a
// hostile server or someone in the middle would: the clear-text plugin, or one of the two
// SHA-256 plugins with the impostor's own RSA key, played through to the encrypted password,
// or mysql_old_password, whose pre-4.1 answer is cracked offline. It offers no TLS. Everything
// the clients send is kept for the test to search, and what they send after the switch
// separately: a client that refuses the switch sends nothing there. Each answer is awaited
// until the client hangs up (a late one is still heard), and the accessors wait for the
// conversation's end.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

class FakeMysqlServer {
public:
    enum class Switch { ClearText, Sha256, CachingSha2, OldPassword };

    explicit FakeMysqlServer(Switch to = Switch::ClearText); // listening at once, on a free port
    // Listening on a Unix socket at `socketPath` instead.
    FakeMysqlServer(Switch to, const QString &socketPath);
    ~FakeMysqlServer(); // stops and joins

    static const char *pluginName(Switch to);

    int port() const { return m_port; }
    QByteArray received() const;
    QByteArray receivedAfterSwitch() const;
    int logins() const { return m_logins; }

private:
    void serve();
    void talk(int client);

    Switch m_switch;
    int m_listener = -1;
    int m_port = 0;
    QByteArray m_socketPath;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_logins{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_ended;
    bool m_talking = false;
    QByteArray m_received;
    QByteArray m_afterSwitch;
    std::thread m_thread;
};

} // namespace testsupport
