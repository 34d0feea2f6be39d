// make faults: the monitor under injected faults, and a table of what was lost, written
// twice or left stuck. `--short` runs fewer rounds; `--only TEXT` only the scenarios whose
// name holds TEXT. The exit code is 1 when any count is not zero.

#include "Regional.h"
#include "Scenarios.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <exception>

using namespace faults;

// Runs the chosen scenarios one after another in list order, prints each result as it comes, then
// the table of them all. A failed scenario does not stop the next. Exit code 2 means that nothing
// ran, for want of the test server.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--short"));
    if (!testsupport::TestServer::available()) {
        QTextStream(stderr) << "faults: PRJTRAY_TEST_DBDIR is not set (run through make faults)\n";
        return 2;
    }
    testsupport::TestServer::pointClientsAtServer();
    QTextStream out(stdout);
    const qsizetype onlyAt = app.arguments().indexOf(QStringLiteral("--only"));
    // The name of the program is at index 0, so a real option is above it and an absent one is -1.
    // Without --only the filter stays empty, and contains() then accepts each name.
    QString only = onlyAt > 0 ? app.arguments().value(onlyAt + 1) : QString();
    // --soak MINUTES: the soak run alone, for that long.
    const qsizetype soakAt = app.arguments().indexOf(QStringLiteral("--soak"));
    // toInt() gives 0 for a missing or non-numeric value, so that becomes 3 as well; 60 stays 60.
    // The floor keeps the ranges in soak() in order: with 1 minute its first kill would be drawn
    // from 20 to 10.
    const int soakMinutes = soakAt > 0 ? std::max(3, app.arguments().value(soakAt + 1).toInt()) : 3;
    // Replaces whatever --only asked for; just one name below holds this text.
    if (soakAt > 0) only = QStringLiteral("soak");
    const QString soakReport = QDir(QCoreApplication::applicationDirPath())
                                   .filePath(QStringLiteral("../soak-%1min.md").arg(soakMinutes));
    // Building the list runs nothing. The lambdas hold references to main's locals, so they must
    // be called before main returns. Names are matched by part: --only long-line also picks
    // long-lines, and --only export-monitor also its MariaDB variant.
    const QList<QPair<QString, std::function<Result()>>> scenarios = {
        {QStringLiteral("import-server"), [&] { return serverKilledDuringImport(quick ? 2 : 10, 5000); }},
        {QStringLiteral("import-monitor"), [&] { return monitorKilledDuringImport(quick ? 2 : 10, 5000); }},
        {QStringLiteral("export-monitor"), [&] { return monitorKilledDuringExport(quick ? 4 : 20, 200); }},
        {QStringLiteral("legacy-unavailable"), [&] { return legacyUnavailable(quick ? 10 : 30); }},
        {QStringLiteral("legacy-locked"), [&] { return legacyLocked(quick ? 20 : 60); }},
        // The same on MariaDB's ODBC driver, with tables that keep transactions and tables that
        // ignore them; a kill in the middle of a note on the latter.
        {QStringLiteral("legacy-locked-mariadb-innodb"),
         [&] { return legacyLocked(quick ? 20 : 60, QStringLiteral("mariadb-innodb")); }},
        {QStringLiteral("legacy-locked-mariadb-myisam"),
         [&] { return legacyLocked(quick ? 20 : 60, QStringLiteral("mariadb-myisam")); }},
        {QStringLiteral("export-monitor-mariadb-myisam"),
         [&] { return monitorKilledDuringExport(quick ? 4 : 10, 200, QStringLiteral("mariadb-myisam")); }},
        {QStringLiteral("remote-log"), [&] { return remoteLogUnreachable(); }},
        {QStringLiteral("erros"), [&] { return errorFolderUnwritable(); }},
        {QStringLiteral("bad-input"), [&] { return badInput(quick ? 10000 : 100000); }},
        {QStringLiteral("long-line"), [&] { return lineWithoutBreaks(200); }},
        {QStringLiteral("long-lines"), [&] { return manyLongLines(300); }},
        {QStringLiteral("crash-points-export"), [&] { return crashPointsExport(); }},
        {QStringLiteral("crash-points-export-mariadb-myisam"),
         [&] { return crashPointsExport(QStringLiteral("mariadb-myisam")); }},
        {QStringLiteral("crash-points-archive"), [&] { return crashPointsArchiveElsewhere(); }},
        {QStringLiteral("crash-points-errors"), [&] { return crashPointsErrorFile(); }},
        {QStringLiteral("io-errors"), [&] { return ioErrors(); }},
        {QStringLiteral("soak"), [&] { return soak(soakMinutes, soakReport); }},
    };
    QList<Result> results;
    bool clean = true;
    for (const auto &[name, scenario] : scenarios) {
        if (!name.contains(only)) continue;
        QElapsedTimer timer;
        timer.start();
        Result r;
        // r is assigned only when the scenario returns. After an exception its partial counts are
        // gone, so the list name stands in for the title and one failure is added by hand.
        try {
            r = scenario();
        } catch (const std::exception &e) {
            // A check that could not be made proves nothing: a failure, not a pass.
            r.scenario = name;
            ++r.otherFailures;
            r.notes << QString::fromUtf8(e.what());
        }
        // Whole seconds, rounded down: 12900 ms shows as 12 s.
        r.notes.prepend(QStringLiteral("%1 s").arg(timer.elapsed() / 1000));
        out << "faults: " << r.scenario << ": " << (r.clean() ? "ok" : "FALHOU") << " ("
            << r.notes.join(QStringLiteral("; ")) << ")\n";
        // Shows this result before the next scenario, which may take minutes, instead of leaving
        // it in the stream's buffer.
        out.flush();
        // Once false it stays false: a later good scenario cannot hide an earlier failure from the
        // exit code.
        clean = clean && r.clean();
        results << r;
    }
    out << "\n| cenário | rodadas | linhas perdidas | linhas aplicadas 2x | vendas 2x | vendas "
           "faltando/incompletas | passagens travadas | outras falhas | temporários deixados |\n"
           "|---|---|---|---|---|---|---|---|---|\n";
    for (const Result &r : results)
        out << "| " << r.scenario << " | " << r.runs << " | " << r.linesLost << " | " << r.linesTwice << " | "
            << r.salesTwice << " | " << r.salesMissing << " | " << r.passesStuck << " | " << r.otherFailures
            << " | " << r.strayTemporaries << " |\n";
    out << (clean ? "\nfaults: nada perdido, nada duplicado, nada travado\n"
                  : "\nfaults: FALHAS encontradas\n");
    // Counts only scenarios that ran; those left out by the filter are neither passed nor failed.
    const auto passed =
        std::count_if(results.cbegin(), results.cend(), [](const Result &r) { return r.clean(); });
    out << "faults: " << passed << " passed, " << results.size() - passed << " failed\n";
    return clean ? 0 : 1;
}
