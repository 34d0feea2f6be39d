#pragma once
// Health at a glance: what the tray icon's tooltip and warning state show, and the status
// line that headless mode logs once a minute. Fed once per pass; keeps nothing else.
//
// Warning while the last pass ended with an error, an import file keeps failing, a sale's
// header has failed three times in a row, or the legacy source does not answer; it clears by
// itself when the cause goes away. The legacy source and the remote log each show "ok" or
// since when they are out, the remote log with the reason.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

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
    bool localDatabaseOpen = true; // the local connection, as the pass left it
    int salesWaiting = -1;         // -1: unknown (the export did not run)
    int salesFailing = 0;
    QDateTime legacyDownSince; // invalid: the legacy source answers
    bool remoteLogEnabled = false;
    QDateTime remoteLogDownSince; // invalid: the log server takes reports
    QString remoteLogProblem;     // why not, naming the TLS file, the server or the table
};

class Health {
public:
    Health();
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

private:
    QString lastErrorText() const;
    static QString stateSince(const QDateTime &downSince);
    QString remoteLogState() const;

    QDateTime m_startedAt;
    QDateTime m_localDownSince; // invalid: the local database answers
    PassSnapshot m_last;
    QString m_lastError;
    QDateTime m_lastErrorAt;
};

} // namespace prjtray
