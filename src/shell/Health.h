#pragma once
// Health at a glance: what the tray icon's tooltip and warning state show, the status line
// that headless mode logs once a minute, and the answer to `prjTray --status`. Fed at the
// start and the end of every pass, on the GUI thread; read from any thread: the status answer
// comes from a thread of its own, which must never wait on a pass.
//
// Warning while a pass ended with an error less than a status line's period ago (so that a
// status line, and a check asking once a minute, see it, with its time), an import file keeps
// failing, a sale is failing (from its first failure until it is exported), the legacy
// source does not answer, or the sales export is stopped (the configured database, its record,
// the counter: sales wait, as in a legacy outage, while the rest of the monitor works); it
// clears by itself when the cause goes away. Critical when no pass
// ended for criticalSeconds (a pass held that long included), or the local database is out.
// The sales export, the legacy source and the remote log each show "ok" or since when they
// are stopped or out, the export and the remote log with the reason; a remote log that takes
// no reports is a warning too.

#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <functional>

namespace prjtray {

struct PassSnapshot {
    QDateTime at;
    qint64 tookMs = 0;
    bool passHadError = false;
    int productFilesWaiting = 0;
    int clientFilesWaiting = 0;
    int productFilesFailing = 0;
    int clientFilesFailing = 0;
    int filesFailing = 0;
    bool localDatabaseOpen = true;     // the local connection, as the pass left it
    int salesWaiting = -1;             // -1: unknown (the export did not run)
    int salesFailing = 0;              // from a sale's first failure until it is exported
    QDateTime salesExportStoppedSince; // invalid: the export runs (or waits for the legacy source)
    QString salesExportProblem;        // why it stopped: the database, the export record, the counter
    QDateTime legacyDownSince;         // invalid: the legacy source answers
    bool remoteLogEnabled = false;
    QDateTime remoteLogDownSince; // invalid: the log server takes reports
    QString remoteLogProblem;     // why not, naming the TLS file, the server or the table
};

class Health {
public:
    // `clock` tells the time that the warning, the tooltip and the status line are judged at.
    explicit Health(std::function<QDateTime()> clock = &QDateTime::currentDateTime);
    void passStarted(const QDateTime &at);
    void passEnded(const PassSnapshot &pass);
    // An error worth showing: a step's escaping error or an export report.
    void errorReported(const QString &message, const QDateTime &at);

    bool warning() const;
    QString toolTip(const QString &title) const;
    QString statusLine() const;

    // What `prjTray --status` asks for, as of `now`. "exit_code" follows the monitoring
    // plugins: 0 healthy, 1 warning (as the tray shows it), 2 critical (no pass ended for
    // criticalSeconds, or the local database out).
    QJsonObject status(const QDateTime &now, const QString &version) const;
    static constexpr int criticalSeconds = 60;
    // How often headless mode logs the status line; a pass's error shows at least that long.
    static constexpr int statusLineSeconds = 60;

private:
    // All with m_mutex held.
    bool warningAt(const QDateTime &now) const;
    bool passErrorShownAt(const QDateTime &now) const;
    qint64 secondsWithoutPass(const QDateTime &now) const;
    QString lastErrorText() const;
    static QString stateSince(const QDateTime &downSince);
    QString salesExportState() const;
    QString remoteLogState() const;

    mutable QMutex m_mutex;
    std::function<QDateTime()> m_clock;
    QDateTime m_startedAt;
    QDateTime m_passStartedAt;  // invalid: no pass runs
    QDateTime m_passErrorAt;    // the end of the last pass that ended with an error
    QDateTime m_localDownSince; // invalid: the local database answers
    PassSnapshot m_last;
    QString m_lastError;
    QDateTime m_lastErrorAt;
};

} // namespace prjtray
