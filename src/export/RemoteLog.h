#pragma once
// The remote error log of the sales export: one row of quarvio.LOG_TEF per report, on the
// server named in prjTray.site.ini (connection ConexaoSITE).
//
// One transaction per report, at repeatable read, the text as a bound parameter. A report
// that cannot be stored is lost without a word to the caller; every report, stored or not,
// is also a line of the local log. Connecting, reading and writing are bounded by time-outs
// of a few seconds, and after a connection-level failure the reports of the next minute do
// not try again, so that an unreachable or silent server never holds up a pass for long.
// A connection that the server dropped while idle is opened again at once and the report
// sent on it; only a connection that cannot be made starts the pause.

#include "DbError.h"
#include "MariaConnection.h"
#include "SiteConfig.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace prjtray {

class RemoteLog {
public:
    static constexpr int timeoutSeconds = 5;
    static constexpr int pauseSeconds = 60;

    explicit RemoteLog(SiteConfig config, std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc);
    ~RemoteLog();
    RemoteLog(const RemoteLog &) = delete;
    RemoteLog &operator=(const RemoteLog &) = delete;

    void AdicionaErro(const QString &linha);

    bool connectionOpen() const;
    bool enabled() const { return m_config.enabled; }
    // Since when the server has not taken a connection; invalid while it does.
    QDateTime downSince() const { return m_downSince; }

private:
    bool store(const QString &linha, QString &why);
    bool connect(QString &why);
    std::optional<DbError> insert(const QString &linha); // nullopt: stored
    void dropConnection();

    SiteConfig m_config;
    std::function<QDateTime()> m_clock;
    MariaConnection m_connection;
    QDateTime m_pausedUntil;
    QDateTime m_downSince;
};

} // namespace prjtray
