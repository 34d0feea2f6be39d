#pragma once
// Health at a glance: what the tray icon's tooltip and warning state show, and the status
// line that headless mode logs once a minute. Fed once per pass; keeps nothing else.
//
// Warning while the last pass ended with an error, an import file keeps failing, a sale's
// header has failed three times in a row, or the legacy source does not answer; it clears by
// itself when the cause goes away. The legacy source and the remote log each show "ok" or
// since when they are out.

#include <QDateTime>
#include <QString>

namespace prjtray {

struct PassSnapshot {
    QDateTime at;
    bool passHadError = false;
    int productFilesWaiting = 0;
    int clientFilesWaiting = 0;
    int filesFailing = 0;
    int salesWaiting = -1; // -1: unknown (the export did not run)
    int salesFailing = 0;
    QDateTime legacyDownSince; // invalid: the legacy source answers
    bool remoteLogEnabled = false;
    QDateTime remoteLogDownSince; // invalid: the log server takes connections
};

class Health {
public:
    void passEnded(const PassSnapshot &pass) { m_last = pass; }
    // An error worth showing: a step's escaping error or an export report.
    void errorReported(const QString &message, const QDateTime &at);

    bool warning() const;
    QString toolTip(const QString &title) const;
    QString statusLine() const;

private:
    QString lastErrorText() const;
    static QString stateSince(const QDateTime &downSince);
    QString remoteLogState() const;

    PassSnapshot m_last;
    QString m_lastError;
    QDateTime m_lastErrorAt;
};

} // namespace prjtray
