// Every crash point, not a random few: the executable runs once with its durable steps counted
// (K), then once per step N = 1..K with a SIGKILL just before step N, and is restarted each
// time. crashpoint.c (preloaded) counts the steps and kills.

#include "Checks.h"
#include "Scenarios.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace faults {

namespace {

struct CrashCase {
    QString scenario;
    std::function<void(Program &)> prepare; // fresh databases, files dropped
    std::function<QStringList(const Program &)> watched;
    std::function<bool(const Program &)> done;
    std::function<void(Result &, const Program &)> check; // after the restart's work is done
    std::function<QStringList(const Program &)> resultFolders;
    QStringList needed;      // kinds of step the count must hold ("fdatasync", "commit", ...)
    bool statements = false; // every legacy statement counted as a step
};

QStringList stepsIn(const QString &stepsFile)
{
    QFile f(stepsFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList steps;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith("0 ")) steps << QString::fromUtf8(line);
    return steps;
}

int strayTemporaries(const QStringList &folders)
{
    int stray = 0;
    for (const QString &folder : folders)
        stray +=
            int(QDir(folder).entryList({QStringLiteral(".prjtray-*")}, QDir::Files | QDir::Hidden).size());
    return stray;
}

// The call and the file of a step line ("7 renameat2 /tmp/x/produtos/processado/lote.txt"),
// the folder of the run left out so that the runs can be compared.
QString stepName(const QString &line, const Program &p)
{
    QString name = line.section(u' ', 1);
    name.replace(p.path(), QString());
    name.replace(p.path().chopped(1), QStringLiteral("(pasta do programa)"));
    name.replace(QRegularExpression(QStringLiteral("\\.prjtray-\\w{6}")), QStringLiteral(".prjtray-*"));
    name.replace(QRegularExpression(QStringLiteral("/dev/shm/prjtray-processado-\\w{6}")),
                 QStringLiteral("(outro sistema)"));
    return name;
}

QProcessEnvironment faultsOf(const CrashCase &c, const Program &p, const QString &stepsFile, int killAt)
{
    QProcessEnvironment env = preloadedFaults(p, c.watched(p), stepsFile, killAt);
    if (c.statements) env.insert(QStringLiteral("PRJTRAY_FAULT_STATEMENTS"), QStringLiteral("1"));
    return env;
}

Result everyCrashPoint(const CrashCase &c)
{
    Result r;
    r.scenario = c.scenario;
    QTemporaryDir scratch;
    const QString stepsFile = scratch.filePath(QStringLiteral("passos"));

    // The run without a kill: how many durable steps it takes, and which.
    QStringList steps;
    {
        Program p;
        c.prepare(p);
        p.setEnvironment(faultsOf(c, p, stepsFile, 0));
        p.start();
        if (!waitFor([&] { return c.done(p); }, 120000)) {
            ++r.otherFailures;
            r.notes << QStringLiteral("a rodada sem falha não terminou");
            return r;
        }
        waitFor([] { return false; }, 2000); // the steps that follow the work (a settling)
        p.terminate();
        const QStringList lines = stepsIn(stepsFile);
        for (const QString &line : lines) steps << stepName(line, p);
        c.check(r, p);
    }
    const int k = int(steps.size());
    r.notes << QStringLiteral("K = %1 (%2)").arg(k).arg(steps.join(QStringLiteral(", ")));
    // A point list that misses a kind of step the case must take was counted on the wrong paths.
    for (const QString &needed : c.needed)
        if (!steps.join(u' ').contains(needed)) {
            ++r.otherFailures;
            r.notes << QStringLiteral("nenhum passo %1 contado").arg(needed);
        }

    int unreached = 0;
    for (int n = 1; n <= k; ++n, ++r.runs) {
        QFile::remove(stepsFile);
        Program p;
        c.prepare(p);
        p.setEnvironment(faultsOf(c, p, stepsFile, n));
        p.start();
        // Until the kill; a run that finishes its work without reaching step N is given a few
        // seconds for the steps after the work (a settling) before it counts as not reached.
        QElapsedTimer sinceDone;
        waitFor(
            [&] {
                if (!p.running()) return true;
                if (!sinceDone.isValid() && c.done(p)) sinceDone.start();
                return sinceDone.isValid() && sinceDone.elapsed() > 5000;
            },
            120000);
        const QStringList reached = stepsIn(stepsFile);
        if (p.running() || reached.size() != n || stepName(reached.last(), p) != steps[n - 1]) {
            // The run took another way: the kill did not land where the count said.
            ++unreached;
            r.notes << QStringLiteral("ponto %1 (%2): a rodada chegou a %3")
                           .arg(n)
                           .arg(steps[n - 1], reached.isEmpty() ? QStringLiteral("nenhum passo")
                                                                : stepName(reached.last(), p));
            p.kill9();
        }
        p.setEnvironment({});
        p.start();
        if (!waitFor([&] { return c.done(p); }, 120000)) {
            ++r.otherFailures;
            r.notes << QStringLiteral("ponto %1 (%2): trabalho não concluído após o reinício")
                           .arg(n)
                           .arg(steps[n - 1]);
        }
        checkAlive(r, p);
        p.terminate();
        const int strays = strayTemporaries(c.resultFolders(p));
        if (strays > 0) {
            r.strayTemporaries += strays;
            r.notes << QStringLiteral("ponto %1 (%2): %3 temporários deixados")
                           .arg(n)
                           .arg(steps[n - 1])
                           .arg(strays);
        }
        const Result before = r;
        c.check(r, p);
        if (r.linesLost + r.linesTwice + r.salesTwice + r.salesMissing + r.otherFailures !=
            before.linesLost + before.linesTwice + before.salesTwice + before.salesMissing +
                before.otherFailures)
            r.notes << QStringLiteral("ponto %1 (%2): invariante quebrado").arg(n).arg(steps[n - 1]);
    }
    if (unreached > 0) {
        r.otherFailures += unreached;
        r.notes << QStringLiteral("%1 pontos não alcançados na sua rodada").arg(unreached);
    }
    return r;
}

QStringList programAndResultFolders(const Program &p)
{
    return {p.path(), p.path(QStringLiteral("produtos/erros")), p.path(QStringLiteral("produtos/processado")),
            p.path(QStringLiteral("clientes/erros")), p.path(QStringLiteral("clientes/processado"))};
}

} // namespace

Result crashPointsExport(const QString &driver)
{
    const LegacyDriver setting(driver);
    testsupport::LegacyFixture legacy;
    CrashCase c;
    c.scenario = onDriver(QStringLiteral("pontos de queda: uma venda exportada"), driver);
    // Tables without transactions: every statement of the note is a point of its own.
    c.statements = driver == u"mariadb-myisam";
    c.needed = c.statements ? QStringList{QStringLiteral("fdatasync"), QStringLiteral("execute")}
                            : QStringList{QStringLiteral("fdatasync"), QStringLiteral("commit"),
                                          QStringLiteral("committed")};
    c.prepare = [&](Program &) {
        freshBanco();
        legacy.recreate();
        addSales(1);
    };
    // The export record, its temporary files and the folder's entries (the log and the lock
    // left out); the legacy commit is always counted.
    c.watched = [](const Program &p) { return QStringList{p.path()}; };
    c.done = [](const Program &) { return allExported(); };
    c.check = [&](Result &r, const Program &) { checkExport(r, legacy, 1); };
    c.resultFolders = programAndResultFolders;
    return everyCrashPoint(c);
}

Result crashPointsArchiveElsewhere()
{
    const QByteArray lines = productLines(3);
    std::unique_ptr<QTemporaryDir> elsewhere;
    CrashCase c;
    c.scenario =
        QStringLiteral("pontos de queda: arquivo movido para processado em outro sistema de arquivos");
    c.prepare = [&](Program &p) {
        freshBanco();
        elsewhere = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/prjtray-processado-XXXXXX"));
        QDir(p.path(QStringLiteral("produtos/processado"))).removeRecursively();
        // Without it, processado is missing and the dry run never finishes: a failure.
        QFile::link(elsewhere->path(), p.path(QStringLiteral("produtos/processado")));
        p.write(QStringLiteral("produtos/lote.txt"), lines);
    };
    c.watched = [&](const Program &p) {
        return QStringList{p.path(QStringLiteral("produtos/")), elsewhere->path() + u'/'};
    };
    c.done = [](const Program &p) {
        return disposed(p, QStringLiteral("produtos/lote.txt")) &&
               !p.exists(QStringLiteral("produtos/lote.txt"));
    };
    c.check = [&](Result &r, const Program &p) {
        checkImport(r, p, 3, 0);
        if (p.read(QStringLiteral("produtos/processado/lote.txt")) != lines) {
            ++r.linesLost;
            r.notes << QStringLiteral("arquivo em processado difere do importado");
        }
    };
    c.resultFolders = programAndResultFolders;
    c.needed = {QStringLiteral("mkostemp"), QStringLiteral("fsync"), QStringLiteral("unlink")};
    struct stat here {
    }, there{};
    if (::stat("/dev/shm", &there) != 0 || ::stat(QDir::tempPath().toLocal8Bit().constData(), &here) != 0 ||
        here.st_dev == there.st_dev) {
        Result r;
        r.scenario = c.scenario;
        ++r.otherFailures;
        r.notes << QStringLiteral("/dev/shm ausente ou no mesmo sistema de arquivos que %1")
                       .arg(QDir::tempPath());
        return r;
    }
    return everyCrashPoint(c);
}

Result crashPointsErrorFile()
{
    CrashCase c;
    c.scenario = QStringLiteral("pontos de queda: importação com uma linha recusada (arquivo de erros)");
    c.prepare = [](Program &p) {
        freshBanco();
        sql(QStringLiteral(
            "ALTER TABLE banco.produtos ADD CONSTRAINT recusa CHECK (DESCRICAO <> 'Produto 2')"));
        p.write(QStringLiteral("produtos/lote.txt"), productLines(3));
    };
    c.watched = [](const Program &p) { return QStringList{p.path(QStringLiteral("produtos/"))}; };
    c.done = [](const Program &p) {
        return disposed(p, QStringLiteral("produtos/lote.txt")) &&
               !p.exists(QStringLiteral("produtos/lote.txt"));
    };
    c.check = [](Result &r, const Program &p) {
        checkImport(r, p, 3, 0);
        // The error file is whole: the refused line once, nothing else.
        const QByteArray errors = p.read(QStringLiteral("produtos/erros/lote.txt"));
        if (errors.count("REF00002;") != 1 || errors.count("\r\n") != 1) {
            ++r.otherFailures;
            r.notes << QStringLiteral("arquivo de erros incompleto: %1 bytes").arg(errors.size());
        }
        if (p.read(QStringLiteral("produtos/processado/lote.txt")) != productLines(3)) {
            ++r.linesLost;
            r.notes << QStringLiteral("arquivo em processado difere do importado");
        }
    };
    c.resultFolders = programAndResultFolders;
    c.needed = {QStringLiteral("mkostemp"), QStringLiteral("fsync"), QStringLiteral("renameat2")};
    return everyCrashPoint(c);
}

} // namespace faults
