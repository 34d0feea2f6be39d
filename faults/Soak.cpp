// The monitor left running, as a shop leaves it: a sale a second and a product file every
// 15 s, with faults at random moments (kills in the first minutes, the legacy file locked by
// another program, the log server down, erros full). Sampled every 10 s from /proc: resident
// memory, descriptors, sockets, passes.

#include "Checks.h"
#include "PasswordScrambler.h"
#include "Scenarios.h"
#include "TestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace faults {

namespace {

// The log server behind a port of ours that can be taken away: closed, it refuses new
// connections and cuts the open ones, as a server that went down.
class SwitchableProxy : public QObject {
public:
    // Runs on this thread's event loop: bytes pass between the monitor and the test server only
    // while that loop turns. Each accepted client gets a server socket of its own, and what
    // arrives on one is written to the other.
    SwitchableProxy()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                // The client is the parent, so deleting it deletes its server side too; a pair
                // needs no other clean-up.
                auto *server = new QTcpSocket(client);
                server->connectToHost(QHostAddress::LocalHost, quint16(testsupport::TestServer::port()));
                connect(client, &QTcpSocket::readyRead, server,
                        [client, server] { server->write(client->readAll()); });
                connect(server, &QTcpSocket::readyRead, client,
                        [client, server] { client->write(server->readAll()); });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                // When the server side ends first, disconnectFromHost lets the bytes already
                // queued for the client go out before it closes.
                connect(server, &QTcpSocket::disconnected, client,
                        [client] { client->disconnectFromHost(); });
                m_clients << client;
                connect(client, &QObject::destroyed, this, [this, client] { m_clients.removeAll(client); });
            }
        });
        // Port 0 lets the system choose a free one. It is kept in m_port because setUp(true) must
        // reopen the same port: the monitor's ini names it and is not rewritten.
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
    }
    int port() const { return m_port; }
    void setUp(bool up)
    {
        if (up) {
            m_server.listen(QHostAddress::LocalHost, quint16(m_port));
            return;
        }
        // close() only stops the listening; accepted connections would live on, so each is aborted
        // as well. abort() emits disconnected, which leads to deleteLater and not to an immediate
        // delete, so m_clients does not change under this loop.
        m_server.close();
        for (QTcpSocket *client : std::as_const(m_clients)) client->abort();
    }

private:
    QTcpServer m_server;
    QList<QTcpSocket *> m_clients;
    int m_port = 0;
};

// One reading of the monitor's process. A figure that could not be read stays 0.
struct Sample {
    qint64 second = 0;
    qint64 residentKb = 0;
    int descriptors = 0;
    int sockets = 0;
};

Sample sampleOf(qint64 pid, qint64 second)
{
    Sample s;
    s.second = second;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                s.residentKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // The entries are links whose targets may be sockets or pipes, not paths on disk; without
    // QDir::System such links would be left out of the listing and the count.
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        ++s.descriptors;
        char target[256] = {};
        // readlink does not end the text with a zero: the cleared buffer and the byte held back
        // do. A descriptor closed since the listing fails here and still counts as a descriptor,
        // but not as a socket.
        if (::readlink(QFile::encodeName(fds + u'/' + fd).constData(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0)
            ++s.sockets;
    }
    return s;
}

} // namespace

// Drives everything from one loop with a turn per second: load, kills, faults, samples. Then it
// lifts whatever fault is left, waits for the backlog to empty, judges pass rate and memory, and
// checks the data last. Failures are added to the returned Result; the figures go to reportFile.
Result soak(int minutes, const QString &reportFile)
{
    Result r;
    r.scenario = QStringLiteral("monitor em funcionamento contínuo por %1 min com falhas").arg(minutes);
    r.runs = 1;
    testsupport::LegacyFixture legacy;
    freshBanco();
    // The server now refuses a product whose DESCRICAO ends in 7, so the import can meet a row the
    // database itself rejects.
    sql(QStringLiteral("ALTER TABLE banco.produtos ADD CONSTRAINT recusa CHECK (DESCRICAO NOT LIKE '%7')"));
    SwitchableProxy logServer;
    QTemporaryDir scratch;
    const QString errosFull = scratch.filePath(QStringLiteral("erros-cheia"));
    Program p;
    // The port is the proxy's, so setUp(false) cuts the monitor off while the test server itself
    // stays up for the harness.
    p.write(QStringLiteral("prjTray.site.ini"),
            QStringLiteral("[ConexaoSITE]\nHostName=127.0.0.1\nPort=%1\nUser_Name=root\nPassWord=%2\n")
                .arg(logServer.port())
                .arg(CriptografaSenha(QStringLiteral("C"), testsupport::TestServer::rootPassword()))
                .toUtf8());
    // erros made full on demand: every write and create under it refused with ENOSPC.
    QProcessEnvironment env = preloadedFaults(p, {p.path(QStringLiteral("produtos/erros/"))}, QString(), 0);
    // The preloaded library looks for the errosFull file at each matching call, so creating or
    // removing that file switches the fault in a running monitor. The variables themselves must be
    // in place before start().
    env.insert(QStringLiteral("PRJTRAY_FAULT_ERRNO"), QString::number(ENOSPC));
    env.insert(QStringLiteral("PRJTRAY_FAULT_CALLS"), QStringLiteral("write,open"));
    env.insert(QStringLiteral("PRJTRAY_FAULT_WHILE"), errosFull);
    p.setEnvironment(env);
    p.start();

    const qint64 total = qint64(minutes) * 60;
    // Kills only early: the memory from minute 5 on is one process's.
    // The process that lives from minute 5 on has been running for three minutes by then, and
    // has met each kind of fault once: what it allocates for good is allocated.
    const qint64 killsUntil = std::min<qint64>(120, total / 3);
    QList<qint64> killMinutes;
    // For 15 minutes killsUntil is 120, giving ranges of 20 to 60 and 65 to 120; for 3 minutes it
    // is 60, giving 20 to 30 and 35 to 60. The second range starts above the first, so the list is
    // in time order, as the loop expects.
    QList<qint64> kills = {randomBetween(20, int(killsUntil / 2)),
                           randomBetween(int(killsUntil / 2) + 5, int(killsUntil))};
    QStringList events;
    QList<Sample> samples;
    int sales = 0, products = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 nextFault = randomBetween(30, 40);
    // The first three faults are one of each kind in random order; later ones are drawn freely.
    QList<int> firstKinds = {0, 1, 2};
    std::shuffle(firstKinds.begin(), firstKinds.end(), *QRandomGenerator::global());
    QString faultOn;
    int faultKind = -1;
    qint64 faultEnds = 0;
    for (qint64 second = 0; second < total; ++second) {
        // The condition is never true, so this waits out its timeout. The target is counted from
        // the start of the clock, so a slow turn does not delay later ones: in turn 9, at 9400 ms,
        // it waits 600 ms; a turn already late waits 0.
        waitFor([] { return false; }, int(std::max<qint64>(0, (second + 1) * 1000 - clock.elapsed())));
        addSales(1, ++sales);
        // Batches follow on without overlap: lines start at 1, 51, 101 and so on. A 3-minute run
        // writes 12 files, 600 lines.
        if (second % 15 == 0) {
            p.write(QStringLiteral("produtos/lote%1.txt").arg(second), productLines(50, products + 1));
            products += 50;
        }
        if (!kills.isEmpty() && second >= kills.first()) {
            kills.removeFirst();
            p.kill9();
            p.start();
            killMinutes << second / 60;
            events << QStringLiteral("%1 s: monitor morto (SIGKILL) e reiniciado").arg(second);
        }
        // One fault at a time, and none in the last 30 s: with 900 s the last can start at 869
        // and, at 20 s at most, ends by 889, inside the loop.
        if (faultOn.isEmpty() && second >= nextFault && second + 30 < total) {
            const int kind = faultKind = firstKinds.isEmpty() ? randomBetween(0, 2) : firstKinds.takeFirst();
            faultOn = kind == 0   ? QStringLiteral("MIRSOL travado")
                      : kind == 1 ? QStringLiteral("log remoto fora")
                                  : QStringLiteral("erros cheia");
            faultEnds = second + randomBetween(8, 20);
            if (kind == 0) legacy.lock(testsupport::LegacyFixture::Lock::Exclusive);
            if (kind == 1) logServer.setUp(false);
            // Only the file's existence matters: the temporary QFile closes at once and leaves it
            // there, empty.
            if (kind == 2) QFile(errosFull).open(QIODevice::WriteOnly);
            events << QStringLiteral("%1 s: %2 até %3 s").arg(second).arg(faultOn).arg(faultEnds);
        } else if (!faultOn.isEmpty() && second >= faultEnds) {
            if (faultKind == 0) legacy.unlock();
            if (faultKind == 1) logServer.setUp(true);
            if (faultKind == 2) QFile::remove(errosFull);
            faultOn.clear();
            // Gaps stay short until each kind has had its turn. With the longest draws the third
            // fault starts at 160 s and ends at 180 s, well before the reading at 300 s that later
            // ones are compared with.
            nextFault = second + (firstKinds.isEmpty() ? randomBetween(60, 150) : randomBetween(20, 40));
        }
        if (second % 10 == 0 && p.running()) samples << sampleOf(p.pid(), second);
    }
    if (faultKind == 0 && !faultOn.isEmpty()) legacy.unlock();
    if (faultKind == 1 && !faultOn.isEmpty()) logServer.setUp(true);
    QFile::remove(errosFull);
    // Comes after the faults are lifted, since a locked source could not drain. Allows 5 minutes;
    // QDir::Files leaves the subfolders of produtos out.
    const bool drained = waitFor(
        [&] {
            return allExported() && QDir(p.path(QStringLiteral("produtos"))).entryList(QDir::Files).isEmpty();
        },
        300000);
    if (!drained) r.notes << QStringLiteral("vendas ou arquivos ainda esperando no fim");

    // Passes per minute, from minute 1 on, in the minutes without a kill.
    QMap<qint64, int> perMinute;
    // Wall-clock time at which the loop's clock started, needed to place the pass times in
    // minutes. Passes made during the final drain fall outside the range below.
    const QDateTime started = QDateTime::currentDateTime().addMSecs(-clock.elapsed());
    for (const QDateTime &at : p.passTimes()) {
        const qint64 minute = started.secsTo(at) / 60;
        if (minute >= 1 && minute < minutes) ++perMinute[minute];
    }
    for (const qint64 m : std::as_const(killMinutes)) {
        // A restart late in a minute also slows the next: a kill at 58 s takes out minutes 0 and
        // 1.
        perMinute.remove(m);
        perMinute.remove(m + 1);
    }
    QList<int> counts = perMinute.values();
    std::sort(counts.begin(), counts.end());
    const int fewest = counts.isEmpty() ? 0 : counts.first();
    const int most = counts.isEmpty() ? 0 : counts.last();
    const int median = counts.isEmpty() ? 0 : counts[counts.size() / 2];

    QString report;
    QTextStream out(&report);
    out << "# Soak: " << minutes << " min\n\n"
        << sales << " vendas, " << products << " linhas de produtos em " << products / 50 << " arquivos\n\n"
        << "Falhas:\n";
    for (const QString &e : std::as_const(events)) out << "- " << e << '\n';
    out << "\n| s | RSS (kB) | descritores | sockets |\n|---|---|---|---|\n";
    // The table shows one sample in six; the judgement below uses those taken every 10 s.
    for (const Sample &s : std::as_const(samples))
        if (s.second % 60 == 0)
            out << "| " << s.second << " | " << s.residentKb << " | " << s.descriptors << " | " << s.sockets
                << " |\n";
    out << "\nPassagens por minuto (minutos sem morte): mín " << fewest << ", mediana " << median << ", máx "
        << most << '\n';

    // From minute 5 on, one process: its memory, descriptors and sockets stay flat.
    const auto atFive =
        std::find_if(samples.cbegin(), samples.cend(), [](const Sample &s) { return s.second >= 300; });
    // At 15 minutes the last ten begin at 900 - 600 = 300 s, just where the reference sample is
    // taken; a shorter run would compare it with earlier samples.
    if (minutes >= 15 && atFive != samples.cend()) {
        qint64 drift = 0;
        int moreFds = 0, moreSockets = 0;
        for (const Sample &s : std::as_const(samples)) {
            if (s.second < total - 600) continue;
            // Memory counts in both directions, a fall as much as a rise; descriptors and sockets
            // only when they grow, as their maxima start at 0.
            drift = std::max(drift, std::abs(s.residentKb - atFive->residentKb));
            moreFds = std::max(moreFds, s.descriptors - atFive->descriptors);
            moreSockets = std::max(moreSockets, s.sockets - atFive->sockets);
        }
        out << "\nRSS no minuto 5: " << atFive->residentKb
            << " kB; maior desvio nos últimos 10 min: " << drift
            << " kB (limite 2048)\nDescritores no minuto 5: " << atFive->descriptors
            << "; a mais nos últimos 10 min: " << moreFds << "\nSockets no minuto 5: " << atFive->sockets
            << "; a mais nos últimos 10 min: " << moreSockets << '\n';
        if (drift > 2048) {
            ++r.otherFailures;
            r.notes << QStringLiteral("memória variou %1 kB").arg(drift);
        }
        if (moreFds > 3 || moreSockets > 3) {
            ++r.otherFailures;
            r.notes << QStringLiteral("descritores ou sockets cresceram");
        }
    } else {
        out << "\n(memória e descritores julgados só a partir de 15 min)\n";
    }
    // Steady: no minute at less than half the usual rate (a locked source slows a pass to its
    // lock wait, not to a halt).
    if (counts.isEmpty() || fewest < median / 2) {
        // The half is a whole number: with a median of 9, 4 passes are enough and 3 are not.
        // Having no minute left to judge also counts as stuck.
        ++r.passesStuck;
        r.notes << QStringLiteral("só %1 passagens num minuto").arg(fewest);
    }
    const Result before = r;
    // The checks run before terminate(), with the monitor still up, and before the totals line,
    // which prints the counts they add to r.
    checkExport(r, legacy, sales);
    checkImport(r, p, products, 0);
    checkAlive(r, p);
    p.terminate();
    out << "\nPerdidas: " << r.linesLost + r.salesMissing << ", duplicadas: " << r.linesTwice + r.salesTwice
        << ", passagens travadas: " << r.passesStuck << ", outras falhas: " << r.otherFailures << '\n';
    out.flush();
    QFile file(reportFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(report.toUtf8());
    r.notes << QStringLiteral("relatório em %1").arg(reportFile);
    return r;
}

} // namespace faults
