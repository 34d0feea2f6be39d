#pragma once
// The fault harness: the real executable, headless, in a program folder of its own, against
// a private MariaDB server and the legacy SQLite source behind MIRSOL. Scenarios inject faults
// and count what a shop would care about.

#include "LegacyFixture.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace faults {

struct Result {
    QString scenario;
    int runs = 0;
    int linesLost = 0;
    int linesTwice = 0;
    int salesTwice = 0;
    int salesMissing = 0;
    int passesStuck = 0;
    int otherFailures = 0;    // a promise broken without loss: late recovery, numbers used, reports missing
    int strayTemporaries = 0; // temporary files of an interrupted write left after the next start
    QStringList notes;
    bool clean() const
    {
        return linesLost + linesTwice + salesTwice + salesMissing + passesStuck + otherFailures +
                   strayTemporaries ==
               0;
    }
};

// One program folder with the executable, its INI and the six import folders.
class Program {
public:
    Program();
    ~Program();

    QString path(const QString &name = {}) const { return m_dir.path() + u'/' + name; }
    // Puts a file in the folder whole, as a shop's programs should: written elsewhere on the
    // same file system and renamed in (an existing file is replaced).
    void write(const QString &name, const QByteArray &bytes) const;
    QByteArray read(const QString &name) const;
    bool exists(const QString &name) const { return QFile::exists(path(name)); }

    // Variables added to the environment of the next starts (the faults preloaded, say).
    void setEnvironment(const QProcessEnvironment &extra) { m_extra = extra; }
    void start();
    void kill9();
    bool terminate(int ms = 15000); // SIGTERM; true when it ended with code 0
    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    // Milliseconds since the last pass the log shows; -1 when none.
    qint64 sinceLastPass() const;
    int passesLogged() const;
    // The end of every pass the log shows, in order.
    QList<QDateTime> passTimes() const;
    // How many passes the log shows ended after `since` and before the first line after it that
    // holds `marker`; -1 when there is no such line. A promise of "within N s" measured in the
    // monitor's passes: a busy machine stretches passes, not their count.
    int passesEndedBefore(const QByteArray &marker, const QDateTime &since) const;
    // The remote log on the harness's server (quarvio.LOG_TEF), as root over its socket.
    void enableRemoteLog() const;

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_staging; // beside m_dir, on its file system: where write() prepares a file
    QProcessEnvironment m_extra;
    std::unique_ptr<QProcess> m_process;
};

// The private server of the harness.
void killServer();    // SIGKILL of mariadbd
void restartServer(); // dbserver.sh start
void sql(const QString &statement);
QString scalar(const QString &query);
QStringList column(const QString &query);
void freshBanco(); // banco and quarvio rebuilt from the fixtures

// Runs the event loop (and so QProcess bookkeeping) until `done` or `ms` pass.
bool waitFor(const std::function<bool()> &done, int ms);
int randomBetween(int low, int high);

} // namespace faults
