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
//
// Between reports the log checks itself (checkIfDue), so that a log that cannot take a
// report shows before the first report is lost: the reason names the TLS file, the server or
// the table, in the local log (once, when it starts or changes) and in problem().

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
    static constexpr int checkSeconds = 60;

    explicit RemoteLog(SiteConfig config, std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc);
    ~RemoteLog();
    RemoteLog(const RemoteLog &) = delete;
    RemoteLog &operator=(const RemoteLog &) = delete;

    void AdicionaErro(const QString &linha);
    // Good news for the readers of the reports (a source that answers again): stored as a
    // report is, and logged locally as news, not as an error.
    void AdicionaNoticia(const QString &linha);

    // Whether a report would be stored, proved without writing a row: the TLS files are read,
    // the connection made as a report makes it, and the insert into LOG_TEF prepared (the
    // server refuses that when the table, its column or the grant is missing) and dropped.
    // Due at the first call and then when the server has not been tried for checkSeconds (a
    // report tries it too); so never within the pause after a failed connection, and bounded
    // by the same time-outs as a report. Called between passes' steps, never during a report.
    void checkIfDue();

    bool connectionOpen() const;
    bool enabled() const { return m_config.enabled; }
    // Since when reports cannot be stored; invalid while they can (or before the first try).
    QDateTime downSince() const { return m_downSince; }
    // Why, naming the TLS file, the server or the table; empty while reports can be stored.
    QString problem() const { return m_problem; }

private:
    // A refusal of what was sent on the connection.
    struct Refusal {
        DbError error;
        bool byTheTable = false; // the insert itself was refused, whatever its text
    };

    void send(const QString &linha, const QString &kind);
    // Runs `action` on the connection, opened when closed; false with `why` when it failed.
    bool onServer(const std::function<std::optional<Refusal>()> &action, QString &why);
    bool connect(QString &why);
    std::optional<Refusal> insert(const QString &linha); // nullopt: stored
    std::optional<Refusal> prepareInsert();
    QString server() const;
    // Reports cannot be stored: the local log says why when that is news.
    void down(const QString &what, const QString &problem, bool pause);
    void serving();
    bool paused() const;

    SiteConfig m_config;
    std::function<QDateTime()> m_clock;
    MariaConnection m_connection;
    QDateTime m_pausedUntil;
    QDateTime m_downSince;
    QDateTime m_triedAt; // the server's last try, by a report or a check
    QString m_problem;
    bool m_servedOnce = false;
};

} // namespace prjtray
