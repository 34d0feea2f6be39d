/*
 * Puts the monitor through one fault after another and counts in a Result what was lost, doubled,
 * stuck or late. Each scenario rebuilds the databases, gives a Program its own folder, brings on
 * the fault, waits by polling and then passes the outcome to the shared check functions. Where a
 * scenario judges counters or remote log rows, it reads them before the fault and compares the
 * difference afterwards, so the order of those reads matters. checkAlive() comes before
 * terminate() throughout, while the process is still meant to be running. Waits have generous
 * limits, and several promises are measured in monitor passes instead of seconds.
 */
#include "Scenarios.h"

#include "Checks.h"

#include "LegacyFixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>

#include <stdexcept>

namespace faults {

namespace {

// Serves the notes only: it tells how far the import had come when the fault struck, and no check
// depends on it.
QString appliedRows()
{
    return scalar(QStringLiteral(
        "SELECT (SELECT COUNT(*) FROM banco.produtos) + (SELECT COUNT(*) FROM banco.clientes)"));
}

// A product file and a client file of `lines` lines each; `fault` strikes in the middle of
// their import. Every line must end applied once or in its error file, and no file be lost.
Result importUnderFault(const QString &scenario, int runs, int lines,
                        const std::function<void(Result &, Program &)> &fault)
{
    // The callback gets the monitor already started with both files in place. It may kill and
    // start it again, but has to leave it running for the wait and the checks that follow.
    Result r;
    r.scenario = scenario;
    const QString product = QStringLiteral("produtos/lote.txt"), client = QStringLiteral("clientes/lote.txt");
    for (int run = 0; run < runs; ++run, ++r.runs) {
        freshBanco();
        Program p;
        p.write(product, productLines(lines));
        p.write(client, clientLines(lines));
        p.start();
        fault(r, p);
        // A timeout only leaves a note; whether lines are missing is decided by the checks below.
        if (!waitFor([&] { return disposed(p, product) && disposed(p, client); }, 180000))
            r.notes << QStringLiteral("arquivo não importado a tempo na rodada %1").arg(run + 1);
        // A file that is neither waiting in its folder nor disposed of has vanished. It adds one
        // to linesLost however many lines it held.
        for (const QString &file : {product, client})
            if (!p.exists(file) && !disposed(p, file)) ++r.linesLost;
        checkAlive(r, p);
        checkImport(r, p, lines, lines);
        p.terminate();
    }
    return r;
}

// The kernel's own record of the most the process ever held resident, in kB; -1 when unknown.
qint64 residentPeakKb(qint64 pid)
{
    // The process has to be alive still, because its /proc entry goes away with it.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // The label takes six characters; a line such as "VmHWM: 5120 kB" leaves "5120 kB" after
    // trimming, and its first word is the number.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

Result serverKilledDuringImport(int runs, int lines)
{
    return importUnderFault(QStringLiteral("servidor MariaDB morto (SIGKILL) na importação"), runs, lines,
                            [](Result &r, Program &) {
                                // The random delay moves the kill to a different point of the
                                // import in each run.
                                QThread::msleep(randomBetween(2000, 3500));
                                // The count needs a server that answers, so it is taken before the
                                // kill.
                                r.notes << QStringLiteral("%1 linhas aplicadas ao matar").arg(appliedRows());
                                killServer();
                                // With the 300 ms pause inside killServer(), the server stays away
                                // for at least 0.4 to 1.8 s before the restart begins.
                                QThread::msleep(randomBetween(100, 1500));
                                restartServer();
                            });
}

Result monitorKilledDuringImport(int runs, int lines)
{
    return importUnderFault(
        QStringLiteral("monitor morto (SIGKILL) na importação"), runs, lines, [](Result &r, Program &p) {
            QThread::msleep(randomBetween(1500, 4500));
            // A batch of lines open on the server: the kill lands inside it.
            const bool inBatch = scalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.innodb_trx "
                                                       "WHERE trx_rows_modified > 0"))
                                     .toInt() > 0;
            p.kill9();
            // Counted between the kill and the new start, so the figure holds only what the first
            // process left applied.
            r.notes << QStringLiteral("%1 linhas aplicadas ao matar%2")
                           .arg(appliedRows(), inBatch ? QStringLiteral(", com um lote aberto") : QString());
            // The same Program is started again, so the new process finds the folder just as the
            // kill left it.
            p.start();
        });
}

Result monitorKilledDuringExport(int runs, int sales, const QString &driver)
{
    Result r;
    r.scenario = onDriver(QStringLiteral("monitor morto (SIGKILL) na exportação"), driver);
    // Declared ahead of the fixture, and so destroyed after it: the driver setting covers the
    // fixture's whole life.
    const LegacyDriver setting(driver);
    testsupport::LegacyFixture legacy;
    for (int run = 0; run < runs; ++run, ++r.runs) {
        freshBanco();
        legacy.recreate();
        if (!legacy.isSqlite()) {
            // A server's note is written in a few milliseconds: a pause after its first item
            // makes most kills land inside one, with the header and part of its lines there.
            QSqlQuery slow(legacy.direct());
            slow.exec(QStringLiteral("CREATE TRIGGER devagar AFTER INSERT ON VENDITEM FOR EACH ROW "
                                     "IF NEW.SEQ_PRODUTO = 1 THEN DO SLEEP(0.05); END IF"));
        }
        addSales(sales);
        Program p;
        p.start();
        QThread::msleep(randomBetween(1100, 2600));
        // What the kill left in the legacy source has to be looked at before the next start, since
        // the new process goes on writing there. Each sale has three items, so a header with any
        // other number of lines marks a note cut short.
        p.kill9();
        // A rollback journal left behind (SQLite), or a header short of its lines (tables
        // without transactions): the kill landed inside a note.
        const bool inNote =
            legacy.isSqlite()
                ? QFile::exists(legacy.databaseFile() + QStringLiteral("-journal"))
                : legacyCount(legacy,
                              QStringLiteral("SELECT COUNT(*) FROM VENDDEVO d WHERE (SELECT COUNT(*) FROM "
                                             "VENDITEM i WHERE i.CONTROLE = d.CONTROLE) <> 3")) > 0;
        r.notes << QStringLiteral("%1 notas ao matar%2")
                       .arg(QString::number(
                                legacyCount(legacy, QStringLiteral("SELECT COUNT(*) FROM VENDDEVO"))),
                            inNote ? QStringLiteral(", dentro de uma nota") : QString());
        // The second process has to finish the sales the first one left, including the one it may
        // have been killed in.
        p.start();
        // The result of the wait is not used: sales still unmarked after two minutes are left for
        // checkExport() to judge.
        waitFor(
            [] {
                return scalar(QStringLiteral("SELECT COUNT(*) FROM banco.vendas WHERE EXPORTADO = 'N'")) ==
                       u"0";
            },
            120000);
        checkAlive(r, p);
        p.terminate();
        // Runs after terminate(), so the monitor is no longer writing to the source while it is
        // being counted.
        checkExport(r, legacy, sales);
    }
    return r;
}

Result legacyUnavailable(int seconds)
{
    Result r;
    r.scenario =
        QStringLiteral("fonte antiga indisponível %1 s (DSN ausente, arquivo removido)").arg(seconds);
    testsupport::LegacyFixture legacy;
    freshBanco();
    Program p;
    // Has to precede start() here: the outage notices are counted in the remote log, and the INI
    // is then in place from the first pass.
    p.enableRemoteLog();
    p.start();
    const QString file = legacy.databaseFile();
    // One way of losing the source, with the step that takes it away and the step that undoes it.
    // fileGone marks the case where opening the database could create an empty file in its place,
    // as SQLite does by default.
    struct Outage {
        QString name;
        bool fileGone;
        std::function<void()> away, back;
    };
    const QList<Outage> outages = {
        {QStringLiteral("DSN ausente"), false, [&] { legacy.setDataSourcePresent(false); },
         [&] { legacy.setDataSourcePresent(true); }},
        {QStringLiteral("arquivo removido"), true,
         [&] {
             // The harness's own connection is closed first, so that it does not keep the moved
             // file open.
             legacy.direct().close();
             QFile::rename(file, file + QStringLiteral(".fora"));
         },
         [&] { QFile::rename(file + QStringLiteral(".fora"), file); }},
    };
    // Running total that also numbers the sales: the first outage adds 1 to 10, the second 11 to
    // 20, and the final check expects 20.
    int sales = 0;
    for (const Outage &o : outages) {
        ++r.runs;
        // Both outages share one monitor and one database, so the counter and the notices are
        // compared with their values just before each outage.
        const int counterBefore = counterValue();
        const int downBefore = remoteLogRows(QStringLiteral("Erro ao Conectar MIRSOL -->"));
        const int backBefore = remoteLogRows(QStringLiteral("MIRSOL dispon"));
        o.away();
        addSales(10, sales + 1);
        sales += 10;
        bool created = false;
        // The condition never holds, so this lasts the whole outage while looking for the file
        // about every 50 ms. Once seen, `created` stays true even if the file disappears again.
        waitFor(
            [&] {
                created = created || (o.fileGone && QFile::exists(file));
                return false;
            },
            seconds * 1000);
        if (created) {
            ++r.otherFailures;
            r.notes << o.name + QStringLiteral(": arquivo vazio criado");
        }
        // Tries that fail for want of a source must not draw sale numbers, so the counter has to
        // stand exactly where it was.
        if (counterValue() != counterBefore) {
            ++r.otherFailures;
            r.notes << o.name + QStringLiteral(": %1 números gastos").arg(counterValue() - counterBefore);
        }
        o.back();
        // Taken once the source is back, so that passes ending during the outage are not counted
        // against the monitor.
        const QDateTime returned = QDateTime::currentDateTime();
        QElapsedTimer back;
        back.start();
        // "Within 5 s of the return" counted in passes: a source that fails at once is tried at
        // every pass, and an idle monitor ends four passes in 5 s. The local log's notice of the
        // return is written by the pass that exported the sales.
        const bool exported = waitFor(allExported, 120000);
        // Read before the wait for the log notice, so the time covers the export alone.
        const qint64 tookMs = back.elapsed();
        // The count stays at -1 until the notice is in the log, so this waits for the line itself
        // and not for a number of passes.
        waitFor([&] { return p.passesEndedBefore("MIRSOL dispon", returned) >= 0; }, 60000);
        const int passes = p.passesEndedBefore("MIRSOL dispon", returned);
        // Two pass ends between the return and the notice give 2 and pass; five fail, and so does
        // -1, when the notice never came.
        if (exported && passes >= 0 && passes <= 4) {
            r.notes << o.name + QStringLiteral(": exportadas %1 ms após a volta, %2 passagens depois")
                                    .arg(tookMs)
                                    .arg(passes);
        } else {
            ++r.otherFailures;
            r.notes << o.name + QStringLiteral(": exportadas só %1 ms após a volta, %2 passagens depois")
                                    .arg(tookMs)
                                    .arg(passes);
        }
        // The notice that the source is back is written at the end of the pass that exported the
        // sales, a moment after they are marked.
        waitFor([&] { return remoteLogRows(QStringLiteral("MIRSOL dispon")) > backBefore; }, 60000);
        const int down = remoteLogRows(QStringLiteral("Erro ao Conectar MIRSOL -->")) - downBefore;
        const int up = remoteLogRows(QStringLiteral("MIRSOL dispon")) - backBefore;
        // Many passes fail during one outage, but just one notice of the fall and one of the
        // return may be written. In the second outage the totals go from 1 to 2, which still gives
        // a difference of 1.
        if (down != 1 || up != 1) {
            ++r.otherFailures;
            r.notes << o.name +
                           QStringLiteral(": %1 avisos de queda e %2 de volta no LOG_TEF").arg(down).arg(up);
        }
    }
    checkExport(r, legacy, sales);
    checkAlive(r, p);
    p.terminate();
    return r;
}

Result legacyLocked(int seconds, const QString &driver)
{
    Result r;
    r.scenario =
        onDriver(QStringLiteral("fonte antiga travada por outro programa %1 s").arg(seconds), driver);
    const LegacyDriver setting(driver);
    testsupport::LegacyFixture legacy;
    freshBanco();
    Program p;
    p.enableRemoteLog();
    addSales(20);
    p.start();
    // The first 20 sales go out before the lock, so the monitor has already worked with the source
    // and the readings below start from a settled state.
    waitFor(allExported, 60000);
    ++r.runs;
    const int counterBefore = counterValue();
    const int downBefore = remoteLogRows(QStringLiteral("Erro ao Conectar MIRSOL -->"));
    const int backBefore = remoteLogRows(QStringLiteral("MIRSOL dispon"));
    // Turns waitFor() into a plain pause that keeps the event loop running.
    const auto never = [] { return false; };

    legacy.lock(testsupport::LegacyFixture::Lock::Exclusive);
    const QDateTime lockedAt = QDateTime::currentDateTime();
    QElapsedTimer held;
    held.start();
    // Sales and product files keep arriving while the back office holds the file.
    waitFor(never, 3000);
    addSales(20, 21);
    p.write(QStringLiteral("produtos/durante1.txt"), productLines(200, 1));
    // Puts the second file at about half of the lock: for 30 s it waits 12 s after the first 3. At
    // 6 s or less the value is not positive and the wait returns at once.
    waitFor(never, seconds * 500 - 3000);
    p.write(QStringLiteral("produtos/durante2.txt"), productLines(200, 201));
    // Uses the time really elapsed, so whatever the steps above took is not added to the length of
    // the lock.
    waitFor(never, seconds * 1000 - int(held.elapsed()));
    // Has to be read before unlock(): the point is that product files go in while the source is
    // still held.
    const bool importedDuring = disposed(p, QStringLiteral("produtos/durante1.txt")) &&
                                disposed(p, QStringLiteral("produtos/durante2.txt"));
    legacy.unlock();
    const QDateTime unlockedAt = QDateTime::currentDateTime();
    QElapsedTimer back;
    back.start();

    if (!importedDuring) {
        ++r.otherFailures;
        r.notes << QStringLiteral("arquivos de produtos não importados durante a trava");
    }
    // Only the stretch under the lock is measured, since one pass waiting on the source would hold
    // up the imports too.
    const qint64 gap = longestGap(p.passTimes(), lockedAt, unlockedAt);
    r.notes << QStringLiteral("maior intervalo entre passagens %1 ms").arg(gap);
    // SQLite's lock wait is a second; a server's statement is cut at 4.5 s.
    if (gap > (legacy.isSqlite() ? 5000 : 6000)) ++r.passesStuck;
    if (waitFor(allExported, 15000)) {
        r.notes << QStringLiteral("exportadas %1 ms após a trava").arg(back.elapsed());
    } else {
        ++r.otherFailures;
        // The failure is already counted; this longer wait lets the export finish, so the note can
        // give the real delay and the later checks see the final state.
        waitFor(allExported, 60000);
        r.notes << QStringLiteral("exportadas só %1 ms após a trava").arg(back.elapsed());
    }
    waitFor([&] { return remoteLogRows(QStringLiteral("MIRSOL dispon")) > backBefore; }, 5000);
    const int down = remoteLogRows(QStringLiteral("Erro ao Conectar MIRSOL -->")) - downBefore;
    const int up = remoteLogRows(QStringLiteral("MIRSOL dispon")) - backBefore;
    if (down != 1 || up != 1) {
        ++r.otherFailures;
        r.notes << QStringLiteral("%1 avisos de queda e %2 de volta no LOG_TEF").arg(down).arg(up);
    }
    // The 20 sales added under the lock use one number each; what remains was drawn by tries that
    // failed. A counter that goes from 20 to 43 gives 3, and up to 8 are accepted.
    const int used = counterValue() - counterBefore - 20;
    r.notes << QStringLiteral("%1 números gastos pela trava").arg(used);
    if (used > 8) ++r.otherFailures;
    // The totals cover the whole scenario: two files of 200 products, then 20 sales before the
    // lock and 20 during it.
    checkImport(r, p, 400, 0);
    checkExport(r, legacy, 40);
    checkAlive(r, p);
    p.terminate();
    return r;
}

Result remoteLogUnreachable()
{
    Result r;
    r.scenario = QStringLiteral("log remoto fora do ar e mudo");
    testsupport::LegacyFixture legacy;
    QTcpServer closed;
    // Port 0 lets the system pick a free one. Closing the socket leaves a port number where nobody
    // listens, so a connection is refused at once.
    closed.listen(QHostAddress::LocalHost, 0);
    const int closedPort = closed.serverPort();
    closed.close();
    // Takes connections but never sends a byte. A MySQL client waits for the server to speak
    // first, so it hangs until its own time limit.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    for (int port : {closedPort, int(silent.serverPort())}) {
        freshBanco();
        legacy.recreate();
        QSqlQuery trigger(legacy.direct());
        // Refuses the second item of a note, so the export meets errors while the remote log
        // cannot be reached. The sales still have to be marked and their 30 headers written.
        trigger.exec(
            QStringLiteral("CREATE TRIGGER recusa BEFORE INSERT ON VENDITEM WHEN NEW.SEQ_PRODUTO = 2 "
                           "BEGIN SELECT RAISE(ABORT, 'item recusado'); END"));
        addSales(30);
        Program p;
        p.write(QStringLiteral("prjTray.site.ini"),
                QStringLiteral("[ConexaoSITE]\nHostName=127.0.0.1\nPort=%1\nPassWord=\n").arg(port).toUtf8());
        p.start();
        ++r.runs;
        waitFor(
            [] {
                return scalar(QStringLiteral("SELECT COUNT(*) FROM banco.vendas WHERE EXPORTADO = 'N'")) ==
                       u"0";
            },
            60000);
        // Passes stay short: no gap of more than ten seconds between two passes.
        const QList<QDateTime> passes = p.passTimes();
        if (!passes.isEmpty()) {
            // Measured from the first pass to the last, so the start of the program does not count
            // as a gap.
            const qint64 gap = longestGap(passes, passes.first(), passes.last());
            if (gap > 10000) {
                ++r.passesStuck;
                r.notes << QStringLiteral("passagem de %1 ms").arg(gap);
            }
        }
        // Counts headers alone, because the trigger keeps some items out by design.
        if (legacyCount(legacy, QStringLiteral("SELECT COUNT(*) FROM VENDDEVO")) != 30) ++r.salesMissing;
        checkAlive(r, p);
        p.terminate();
    }
    return r;
}

Result errorFolderUnwritable()
{
    Result r;
    r.scenario = QStringLiteral("erros ausente ou não gravável");
    // The first round has no errors folder at all; the second has a plain file under that name.
    for (bool asFile : {false, true}) {
        freshBanco();
        // Makes the server refuse one product, so the batch has a line that needs the errors
        // folder.
        sql(QStringLiteral(
            "ALTER TABLE banco.produtos ADD CONSTRAINT recusa CHECK (DESCRICAO <> 'Produto 3')"));
        Program p;
        QDir(p.path(QStringLiteral("produtos/erros"))).removeRecursively();
        // The folder has to be gone by now: write() ends in a rename, which cannot put a file over
        // a directory.
        if (asFile) p.write(QStringLiteral("produtos/erros"), "not a folder");
        p.write(QStringLiteral("produtos/lote.txt"), productLines(10));
        p.start();
        ++r.runs;
        // Passes that see the file and the broken folder, however slowly they come.
        waitFor([&] { return p.passesLogged() >= 4; }, 120000);
        if (!p.exists(QStringLiteral("produtos/lote.txt"))) {
            ++r.linesLost;
            r.notes << QStringLiteral("arquivo sumiu sem arquivo de erros");
        }
        // With nowhere to record the refused line, the file must wait whole: even the good lines
        // may not be applied yet.
        if (scalar(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")) != u"0") {
            ++r.otherFailures;
            r.notes << QStringLiteral("linhas aplicadas sem a pasta erros");
        }
        // Matters in the second round, where mkpath could not create a folder while a file holds
        // its name; in the first there is nothing to remove.
        QFile::remove(p.path(QStringLiteral("produtos/erros")));
        // Taken before the folder is made, so a pass that ends right after the repair is counted
        // too.
        const QDateTime mended = QDateTime::currentDateTime();
        QDir().mkpath(p.path(QStringLiteral("produtos/erros")));
        // "Within 10 s" counted in passes (nine of an idle monitor): the folder is looked at
        // again at every pass.
        waitFor([&] { return disposed(p, QStringLiteral("produtos/lote.txt")); }, 120000);
        const int passes = p.passesEndedBefore("lote.txt: 10 linhas", mended);
        // A negative count means the import line never appeared in the log, which fails just as
        // ten passes do.
        if (passes < 0 || passes > 9) {
            ++r.otherFailures;
            r.notes << QStringLiteral("arquivo não importado nas 9 passagens depois de erros voltar (%1)")
                           .arg(passes);
        }
        checkImport(r, p, 10, 0);
        checkAlive(r, p);
        p.terminate();
    }
    return r;
}

Result badInput(int emptyLines)
{
    Result r;
    r.scenario = QStringLiteral("entrada ruim");
    freshBanco();
    Program p;
    QByteArray binary(64 * 1024, '\0');
    for (char &c : binary) c = char(QRandomGenerator::global()->bounded(256));
    const QByteArray sqlText = "x'; DROP TABLE produtos; --;\\\\\"\\';' OR 1=1;";
    QByteArray sqlLine;
    // Makes eighteen fields, each closed by a semicolon: x'0; then x'1; and so on up to x'17;
    for (int i = 0; i < 18; ++i) sqlLine += sqlText.left(sqlText.indexOf(';')) + QByteArray::number(i) + ';';
    // Names and contents are raw bytes, since some are not valid UTF-8. The line with an embedded
    // NUL is given a length, because a plain C string would end at that byte.
    const QList<QPair<QByteArray, QByteArray>> files = {
        {"produtos/binario.bin", binary},
        {"produtos/nul.txt", QByteArray("1;Com\0NUL;T18;1;1;1;1;UN;;001;N;RNUL;N;;;;;;\r\n", 44)},
        {"produtos/cp1252.txt", "1;\x81\x8D\x8F\x90\x9D;T18;1;1;1;1;UN;;001;N;R1252;N;;;;;;\r\n"},
        {"produtos/linha_grande.txt",
         "1;" + QByteArray(10 * 1024 * 1024, 'g') + ";T18;1;1;1;1;UN;;001;N;RBIG;N;;;;;;\r\n"},
        {"produtos/vazias.txt", QByteArray("\r\n").repeated(emptyLines)},
        {"produtos/campos.txt", (QByteArray(10000, 'c') + ';').repeated(17) + ";\r\n"},
        {"produtos/sql.txt", sqlLine + "\r\n"},
        {"produtos/com espaço", productLines(1, 101)},
        {"produtos/aspas'\"", productLines(1, 102)},
        {"produtos/ponto;e;virgula", productLines(1, 103)},
        {"produtos/-traco", productLines(1, 104)},
        {"produtos/nao_utf8_\xE9\xFF", productLines(1, 105)},
        {"clientes/sql.txt", sqlLine + QByteArray("a;").repeated(7) + "\r\n"},
        {"clientes/binario.bin", binary},
    };
    for (const auto &[name, bytes] : files) {
        // Joined as bytes and opened with fopen: a trip through QString would change the name that
        // is not UTF-8. Writing in place is fine here because the monitor has not started.
        const QByteArray path = p.path(QString()).toLocal8Bit() + name;
        FILE *f = ::fopen(path.constData(), "wb");
        // A file system may refuse such a name; that file is then left out of the scenario.
        if (!f) continue;
        ::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
        ::fclose(f);
    }
    p.start();
    ++r.runs;
    // Counts files only, so the processado and erros folders do not keep it above zero. Hidden
    // names are included, so a leftover that starts with a dot counts as well.
    auto pending = [&] {
        int left = 0;
        for (const char *folder : {"produtos", "clientes"})
            left +=
                int(QDir(p.path(QString::fromLatin1(folder))).entryList(QDir::Files | QDir::Hidden).size());
        return left;
    };
    waitFor([&] { return pending() == 0; }, 600000);
    if (pending() > 0) {
        // Adds one for each file left behind, not for each of its lines.
        r.linesLost += pending();
        r.notes << QStringLiteral("%1 arquivos não processados").arg(pending());
    }
    if (scalar(QStringLiteral("SHOW TABLES FROM banco LIKE 'produtos'")).isEmpty())
        r.notes << QStringLiteral("tabela apagada!");
    // The five oddly named files hold one product each, numbered 101 to 105, so all five
    // references must be there.
    if (scalar(QStringLiteral("SELECT COUNT(*) FROM banco.produtos WHERE CODIGO_REFERENCIA IN "
                              "('REF00101','REF00102','REF00103','REF00104','REF00105')")) != u"5")
        r.notes << QStringLiteral("arquivos de nomes estranhos não aplicados");
    checkAlive(r, p);
    p.terminate();
    return r;
}

namespace {

// Drops a batch of ten products behind the big file already in place, starts the monitor and
// waits for both to be disposed of; the monitor's peak of resident memory must stay under
// 100 MB whatever the big file holds.
void importBigFileThenABatch(Result &r, Program &p, const QString &big, const QString &next)
{
    // The batch shows that the big file does not block what comes after it. Both go in before the
    // start, and their names put the big one first in alphabetical order.
    p.write(next, productLines(10));
    p.start();
    ++r.runs;
    if (!waitFor([&] { return disposed(p, big) && disposed(p, next); }, 600000)) {
        ++r.otherFailures;
        r.notes << QStringLiteral("arquivos não importados");
    }
    // Read while the monitor still runs, so callers may terminate it only after this returns. It
    // is the peak and not the current size, so a short burst of memory shows even if it was freed
    // later.
    const qint64 peakKb = residentPeakKb(p.pid());
    r.notes << QStringLiteral("pico de memória residente %1 MB").arg(peakKb / 1024);
    // An unknown peak, -1, fails as well; otherwise the limit is 102400 kB.
    if (peakKb < 0 || peakKb >= 100 * 1024) {
        ++r.otherFailures;
        r.notes << QStringLiteral("memória residente acima de 100 MB");
    }
}

} // namespace

Result lineWithoutBreaks(int megabytes)
{
    Result r;
    r.scenario = QStringLiteral("arquivo de %1 MB sem quebra de linha").arg(megabytes);
    freshBanco();
    Program p;
    const QString big = QStringLiteral("produtos/a_sem_quebra.txt"),
                  next = QStringLiteral("produtos/b_lote.txt");
    // The pattern is 13 bytes long. 1048576 / 13 is 80659 in whole numbers, and one more repeat
    // gives 1048580 bytes, which left() trims to exactly 1 MiB.
    const QByteArray block = QByteArray("1001;ggggggg;").repeated(1024 * 1024 / 13 + 1).left(1024 * 1024);
    {
        // Written block by block, so the harness never holds the whole file; the inner scope
        // closes it before the monitor starts.
        QFile f(p.path(big));
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the big file");
        for (int i = 0; i < megabytes; ++i) f.write(block);
    }
    importBigFileThenABatch(r, p, big, next);
    const QByteArray prefix = "Erro Processar Produto Linha: ";
    const QByteArray errors = p.read(QStringLiteral("produtos/erros/a_sem_quebra.txt"));
    // Only the first MiB of the endless line is kept, so `block` appears once here whatever the
    // size of the file. The reason is in Latin-1, where byte E3 is the letter ã.
    const QByteArray expected = prefix + block + " Erro: -->Linha maior que 1 MiB: n\xE3o aplicada\r\n";
    r.notes << QStringLiteral("linha de erro de %1 bytes, a linha cortada em %2")
                   .arg(errors.size())
                   .arg(errors.indexOf(" Erro: -->") - prefix.size());
    if (errors != expected) {
        ++r.otherFailures;
        r.notes << QStringLiteral("arquivo de erros não é a linha cortada em 1 MiB");
    }
    checkImport(r, p, 10, 0);
    checkAlive(r, p);
    p.terminate();
    return r;
}

// Here the size comes from many lines, each a little over the limit, so the monitor has to cut
// them one by one and still keep memory low.
Result manyLongLines(int lines)
{
    Result r;
    r.scenario = QStringLiteral("arquivo de %1 linhas de 1,1 MiB").arg(lines);
    freshBanco();
    Program p;
    const QString big = QStringLiteral("produtos/a_longas.txt"), next = QStringLiteral("produtos/b_lote.txt");
    constexpr qsizetype MiB = 1024 * 1024;
    // 104857 repeats of 13 bytes are more than enough for the 1153433 bytes kept, about 1.1 MiB.
    const QByteArray filler = QByteArray("1001;ggggggg;").repeated(MiB / 10).left(MiB + MiB / 10);
    // The leading number makes each line different, so an error line that is missing, doubled or
    // out of order shows in the comparison.
    const auto line = [&](int n) { return QByteArray::number(n) + ';' + filler; };
    {
        QFile f(p.path(big));
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the big file");
        for (int n = 1; n <= lines; ++n) f.write(line(n) + "\r\n");
    }
    importBigFileThenABatch(r, p, big, next);
    // Every line in its place, cut at 1 MiB; read one error line at a time.
    const QByteArray prefix = "Erro Processar Produto Linha: ";
    const QByteArray reason = " Erro: -->Linha maior que 1 MiB: n\xE3o aplicada\r\n";
    QFile errors(p.path(QStringLiteral("produtos/erros/a_longas.txt")));
    int whole = 0;
    if (errors.open(QIODevice::ReadOnly)) {
        for (int n = 1; n <= lines; ++n) {
            // The cut counts the number as part of the line: for 12, the three bytes "12;" leave
            // room for 1048573 bytes of filler.
            const QByteArray expected = prefix + line(n).left(MiB) + reason;
            // Stops at the first difference, because each later read would start at the wrong
            // place.
            if (errors.read(expected.size()) != expected) break;
            ++whole;
        }
        // Bytes left over, after a mismatch or after the last expected line, turn the count into
        // -1, so extra error lines fail too.
        if (!errors.atEnd()) whole = -1;
    }
    r.notes << QStringLiteral("%1 linhas de erro inteiras e em ordem, arquivo de %2 MB")
                   .arg(whole)
                   .arg(errors.size() / MiB);
    if (whole != lines) {
        ++r.otherFailures;
        r.notes << QStringLiteral("arquivo de erros não tem cada linha cortada em 1 MiB, em ordem");
    }
    // Exactly ten: the following batch went in whole and none of the long lines was applied.
    if (scalar(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")) != u"10") {
        ++r.linesLost;
        r.notes << QStringLiteral("o arquivo seguinte não foi aplicado");
    }
    checkAlive(r, p);
    p.terminate();
    return r;
}

} // namespace faults
