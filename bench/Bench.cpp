// make bench: ours beside the floor of the same statements, alternating, median of five runs.
// Prints one table and writes it to bench/RESULTS.md with a line about the machine.

#include "ClientImport.h"
#include "DataModule.h"
#include "Floor.h"
#include "LegacyFixture.h"
#include "Log.h"
#include "PasswordScrambler.h"
#include "ProductImport.h"
#include "Regional.h"
#include "SalesExport.h"
#include "StepUi.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

// Every fsync and fdatasync of this process, the SQLite driver's included (the executable
// exports these, so they come before the C library's), counted by the file they sync.
namespace syncs {
// Process-wide totals that grow and are not reset; main takes a copy before each timed stretch and
// works with the difference. They are atomic because a sync may come from whichever thread the
// database driver uses.
std::atomic<long> record{0}, legacy{0}, other{0};

// Finds the file behind a descriptor through its link under /proc/self/fd and adds one to the
// matching counter. The match is on the end of the path, so the temporary folder in front does not
// matter; a journal such as legacy.db-journal does not end in legacy.db and lands in other.
void count(int fd)
{
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink writes no terminating zero, so the byte count it returns is the only mark of where
    // the path ends. On failure it returns -1, which becomes an empty path and counts as other.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    const QByteArray path(target, n > 0 ? n : 0);
    if (path.endsWith("prjTray.export"))
        ++record;
    else if (path.endsWith("legacy.db"))
        ++legacy; // one a commit; its journal is synced besides
    else
        ++other;
}
} // namespace syncs

// Takes the place of the C library's fsync for this process: counts the call, then hands it on and
// returns the real result. Counting comes first, so an errno set by the real call reaches the
// caller untouched. A sync that fails is counted as well.
extern "C" int fsync(int fd)
{
    // RTLD_NEXT looks for the symbol after this object in the search order, which gives the
    // library's function; a plain lookup could find this one again and recurse. The static keeps
    // the pointer, so the lookup happens once.
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    syncs::count(fd);
    return real(fd);
}

// SQLite may sync through either call, so both are wrapped and share the same counters.
extern "C" int fdatasync(int fd)
{
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    syncs::count(fd);
    return real(fd);
}

using testsupport::TestServer;

namespace {

// An odd number, so that the median is a measured value: the third of five.
constexpr int runs = 5;

// CPU time (user + system) of this process, in milliseconds.
double ownCpuMs()
{
    // RUSAGE_SELF covers all threads of this process, but not the test server or a started
    // monitor; those are read through /proc by cpuMs and preciseCpuMs.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Seconds times 1000 plus microseconds divided by 1000: 1 s and 200,000 µs of user time with 0
    // s and 300,000 µs of system time give 1000 + 500 = 1500 ms.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Takes the list by value, so sorting does not disturb the caller's run order, by which ours and
// floor are paired. Five values give index 5 / 2 = 2; an even count would give the upper of the
// two middle ones, and an empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

void exec(const QString &sql) { TestServer::exec(sql); }

// A temporary program folder with the input directories and a prjTray.ini that points at the test
// server. QTemporaryDir removes the whole tree when the Folder goes, so whatever works in it must
// be finished by then.
struct Folder {
    QTemporaryDir dir;
    QString path(const QString &name = {}) const { return dir.path() + u'/' + name; }
    Folder()
    {
        for (const char *sub :
             {"produtos/processado", "produtos/erros", "clientes/processado", "clientes/erros"})
            QDir().mkpath(path(QString::fromLatin1(sub)));
        // The password passes through CriptografaSenha before it is written, so the ini does not
        // hold it in plain form. The file is closed, and its buffer written out, when ini leaves
        // the constructor's scope.
        QFile ini(path(QStringLiteral("prjTray.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write(
            QStringLiteral(
                "[HostName]\nHostName=localhost\n[DataBase]\nDataBase=banco\n[User_Name]\nUser_Name=root\n"
                "[PassWord]\nPassWord=%1\n")
                .arg(CriptografaSenha(QStringLiteral("C"), TestServer::rootPassword()))
                .toUtf8());
    }
    // Replaces the file if it exists. The bytes are on the file system when this returns, because
    // f is closed by its destructor; callers start their timers after that.
    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
};

// 20,000 lines: 60 % new, 30 % updates of stored rows, 10 % deletions of stored rows.
QByteArray mixedFile(bool products, int lines)
{
    QByteArray bytes;
    for (int i = 0; i < lines; ++i) {
        const int kind = i % 10; // 0-5 new, 6-8 update, 9 delete
        // Stored codes run from 1 to 50000 and new ones start at 100000, so the two groups cannot
        // meet. Since 7 and 50000 share no factor, the update and delete codes do not repeat
        // within 20,000 lines, and no line touches a row that an earlier line deleted.
        const int n = kind < 6 ? 100000 + i : 1 + (i * 7) % 50000;
        // The marker is the last field of the line, index 17 for products and 24 for clients, and
        // has a semicolon after it; floorbench::importFile drops a last field without one.
        const QByteArray del = kind == 9 ? "*" : "";
        if (products)
            bytes +=
                QStringLiteral("%1;Produto %1;T18;18,00;5;9,90;789%1;UN;14/03/2010;001;N;REF%2;N;;;;;%3;\r\n")
                    .arg(n)
                    .arg(n, 6, 10, QChar(u'0'))
                    .arg(QString::fromLatin1(del))
                    .toLatin1();
        else
            bytes += QStringLiteral(
                         "%1;Cliente %2;Fantasia;FISICA;;000.000.000-00;;Rua;1;Curitiba;Centro;80000-000;PR;"
                         "1500,00;;obs;;001;14/03/1980;(41)3333;(41)9999;01/02/2020;ATIVO;4106902;%3;\r\n")
                         .arg(n, 6, 10, QChar(u'0'))
                         .arg(n)
                         .arg(QString::fromLatin1(del))
                         .toLatin1();
    }
    return bytes;
}

// Puts both tables back to 50,000 known rows, so each measured side starts from the same contents.
// The keys must match those of mixedFile: REF000043 for product 43 and 000043 for client 43. The
// seq_1_to_50000 table comes from MariaDB's sequence engine.
void baseTables()
{
    exec(QStringLiteral("DELETE FROM banco.produtos"));
    exec(QStringLiteral("DELETE FROM banco.clientes"));
    exec(QStringLiteral(
        "INSERT INTO banco.produtos (CODIGO, DESCRICAO, CODIGO_REFERENCIA, ESTOQUE_ATUAL) "
        "SELECT seq, CONCAT('Produto ', seq), CONCAT('REF', LPAD(seq, 6, '0')), '1' FROM seq_1_to_50000"));
    exec(QStringLiteral(
        "INSERT INTO banco.clientes (CODIGO, NOME) SELECT LPAD(seq, 6, '0'), CONCAT('Cliente ', seq) "
        "FROM seq_1_to_50000"));
}

// Gives the floor the same server and account as the program's ini, but through the socket path
// directly.
floorbench::Server server()
{
    return {TestServer::socket().toStdString(), "root", TestServer::rootPassword().toStdString()};
}

// One row of the result table, with its numbers already formatted as text; a dash stands for a
// value that was not measured.
struct Line {
    QString what, ours, floor, ratio, peer, goal;
};

// The steps' interface of headless mode: pending events really run, at the program's pace.
class PumpingUi : public prjtray::StepUi {
public:
    void showMessage(const QString &) override {}
    void processEvents() override
    {
        if (m_pace.due()) QCoreApplication::processEvents();
    }
    void showSaleTime(const QTime &) override {}

private:
    prjtray::EventPace m_pace;
};

// CPU time of a process, in milliseconds, from its clock ticks (10 ms): dead threads included.
double cpuMs(qint64 pid)
{
    // The command name in this file stands in parentheses and may itself hold spaces or
    // parentheses, so the fields are split only after the last closing one.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    // Skipping the parenthesis and the space makes the process state index 0, which puts user time
    // at 11 and system time at 12. With 100 ticks a second, 120 and 30 ticks are 150 × 1000 / 100
    // = 1500 ms. An unreadable file gives 0.
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (f.value(11).toDouble() + f.value(12).toDouble()) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// CPU time of a process whose threads all live as long as it does (the monitor), in
// milliseconds: from the scheduler's nanosecond count, since ten milliseconds are a sixth of
// a minute's idle work. From the clock ticks where the scheduler does not count.
double preciseCpuMs(qint64 pid)
{
    // Adds up the first number of each thread's schedstat, its time on a processor in nanoseconds:
    // 60,000,000 become 60 ms. If one of these files cannot be opened, the partial sum is dropped
    // and the tick count of the whole process is used instead. Two readings that are subtracted
    // should come from the same source.
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!stat.open(QIODevice::ReadOnly)) return cpuMs(pid);
        ns += stat.readAll().split(' ').value(0).toDouble();
    }
    return ns > 0 ? ns / 1e6 : cpuMs(pid);
}

// Resident memory from the VmRSS line, which the kernel gives in kB: 40960 kB become 40.0. A
// process that has gone, or a status without that line, gives 0.
double rssMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The test server writes its process number into its own directory. Without the file this is 0,
// for which cpuMs finds no entry in /proc and returns 0 too.
qint64 serverPid()
{
    QFile pid(TestServer::dir() + QStringLiteral("/mysqld.pid"));
    return pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toLongLong() : 0;
}

// Reads one counter of the whole server, so work on other connections is included. The reading is
// itself a statement and raises QUESTIONS by one, which the idle measurement takes off.
double status(const char *name)
{
    return TestServer::scalar(
               QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                              "VARIABLE_NAME = '%1'")
                   .arg(QLatin1StringView(name)))
        .toDouble();
}

// The real executable in a program folder of its own.
struct Monitor {
    // Declared before process, so it is destroyed after it: the folder with the running executable
    // must outlast the QProcess.
    Folder folder;
    QProcess process;
    Monitor(const QString &executable, bool headless)
    {
        // The program is copied beside the prjTray.ini that Folder wrote, and the execute
        // permission is set explicitly for the copy.
        QFile::copy(executable, folder.path(QStringLiteral("prjTray")));
        QFile::setPermissions(folder.path(QStringLiteral("prjTray")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The ini names localhost, which the client library reaches through a Unix socket; this
        // variable tells it which one. Without it the library would try its default socket instead
        // of the test server's.
        env.insert(QStringLiteral("MYSQL_UNIX_PORT"), TestServer::socket());
        // Two monitors are alive at once near the end of main; each gets a runtime directory of
        // its own.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(folder.path(QStringLiteral("prjTray")),
                      headless ? QStringList{QStringLiteral("--headless")} : QStringList{});
        process.waitForStarted();
    }
    ~Monitor()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        process.waitForFinished(20000);
    }
};

// The sequence is fixed, so runs stay comparable: 0 to 4 give 100, 437, 774, 411 and 748 ms. The
// range is 100 to 799.
int randomish(int i) { return 100 + (i * 337) % 700; } // lands the next file at another point of the cycle

// Asks about every 2 ms until done() holds or the time is up. The condition is evaluated once more
// for the result, so it must bear being repeated, and one that turns true right at the limit still
// counts.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QThread::msleep(2);
    return done();
}

} // namespace

int main(int argc, char **argv)
{
    // Expects the monitor's executable as the first argument, the results file as the second and a
    // part to run as an optional third. Ends with 2 if no test server is available.
    QCoreApplication app(argc, argv);
    prjtray::Regional::setCurrent(QLocale(QStringLiteral("pt_BR")));
    if (!TestServer::available()) return 2;
    TestServer::pointClientsAtServer();
    const QString executable = QString::fromLocal8Bit(argv[1]);
    const QString results = QString::fromLocal8Bit(argv[2]);
    // import, export or idle; import-tuned for the tuned setting alone
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    // Compares only what stands before the first hyphen, so import-tuned selects the import part
    // as well; the narrowing to one setting happens inside that loop.
    auto wanted = [&only](const char *part) {
        return only.isEmpty() || only.section(u'-', 0, 0) == QLatin1StringView(part);
    };
    QTextStream out(stdout);
    QList<Line> table;

    TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
    testsupport::LegacyFixture legacy;
    prjtray::Log::open(QDir::temp().filePath(QStringLiteral("prjtray-bench.log")), false);

    // Both durability settings of the local server: tuned as the test servers run
    // (innodb_flush_log_at_trx_commit=2), and MariaDB's default (=1: a log flush at every
    // commit). The legacy SQLite file keeps its default rollback journal in both.
    struct Durability {
        QString name;
        int flush;
    };
    // The order matters: tuned comes first, so import-tuned can leave the loop at the second
    // entry, and settings.first() is the state that is put back after the loops.
    const QList<Durability> settings = {{QStringLiteral("tuned"), 2}, {QStringLiteral("default"), 1}};
    // The variable is global on the server and holds for the connections of both sides, including
    // those opened later.
    auto setDurability = [](const Durability &d) {
        exec(QStringLiteral("SET GLOBAL innodb_flush_log_at_trx_commit = %1").arg(d.flush));
    };
    // Adds a row to the table and prints it at once, so a long run shows its progress. A negative
    // floor means that there is none and becomes a dash.
    auto row = [&](const QString &what, double o, double f, const QString &ratio, const QString &peer,
                   const QString &goal, int decimals) {
        table << Line{what,
                      QString::number(o, 'f', decimals),
                      f < 0 ? QStringLiteral("—") : QString::number(f, 'f', decimals),
                      ratio,
                      peer,
                      goal};
        out << "bench: " << what << ": ours " << table.last().ours << ", floor " << table.last().floor
            << "\n";
        out.flush();
    };

    // Import: lines per second through the real import step, from the file being opened to
    // its disposal; and the server's log flushes (Innodb_data_fsyncs) per 1,000 lines.
    for (const Durability &durability : settings) {
        if (!wanted("import")) break;
        if (only == u"import-tuned" && durability.flush != 2) break;
        setDurability(durability);
        for (bool products : {true, false}) {
            // Built once for all runs, so both sides read identical bytes each time.
            const QByteArray file = mixedFile(products, 20000);
            QList<double> ours, floor, ourFlushes, floorFlushes, ourCpu, floorCpu, ourServer, floorServer;
            for (int run = 0; run < runs; ++run) {
                baseTables();
                // A new folder, module and pair of importers for each run, so no state of an
                // earlier run carries over.
                Folder folder;
                PumpingUi ui;
                prjtray::DataModule module(folder.path(QStringLiteral("prjTray")), ui);
                module.DataModuleCreate();
                prjtray::ProductImport produtos(module, ui);
                prjtray::ClientImport clientes(module, ui);
                const QString name =
                    products ? QStringLiteral("produtos/lote.txt") : QStringLiteral("clientes/lote.txt");
                folder.write(name, file);
                auto step = [&] { products ? produtos.ProcessaProdutos() : clientes.ProcessaClientes(); };
                step(); // the listing that sees the file for the first time
                // Counters are read after the first listing and before the timer starts; neither
                // that listing nor the opening of the module is part of the result.
                double flushes = status("INNODB_DATA_FSYNCS");
                double cpu = ownCpuMs(), serverCpu = cpuMs(serverPid());
                QElapsedTimer timer;
                timer.start();
                step();
                // 20,000 lines in 4000 ms are 5000 lines a second. The lower bound of 1 ms keeps
                // the division defined.
                ours << 20000.0 * 1000 / std::max<qint64>(1, timer.elapsed());
                // 20,000 lines are 20 thousands, so dividing by 20 gives the cost per 1,000 lines:
                // 600 ms become 30.
                ourCpu << (ownCpuMs() - cpu) / 20.0;
                ourServer << (cpuMs(serverPid()) - serverCpu) / 20.0;
                ourFlushes << (status("INNODB_DATA_FSYNCS") - flushes) / 20.0;

                // The floor needs the untouched 50,000 rows again, since our run has just
                // inserted, changed and deleted some. The counters are read afterwards, so this
                // refill is not charged to the floor.
                baseTables();
                flushes = status("INNODB_DATA_FSYNCS");
                cpu = ownCpuMs();
                serverCpu = cpuMs(serverPid());
                timer.restart();
                // Reads the file from the processado folder, where our step is expected to have
                // moved it, so the floor must run second. The first part of name, produtos or
                // clientes, picks the folder.
                floorbench::importFile(
                    server(),
                    folder.path(name.section(u'/', 0, 0) + QStringLiteral("/processado/lote.txt"))
                        .toStdString(),
                    products);
                floor << 20000.0 * 1000 / std::max<qint64>(1, timer.elapsed());
                floorCpu << (ownCpuMs() - cpu) / 20.0;
                floorServer << (cpuMs(serverPid()) - serverCpu) / 20.0;
                floorFlushes << (status("INNODB_DATA_FSYNCS") - flushes) / 20.0;
            }
            QString peerRate = QStringLiteral("—");
            // The script is measured once and under the tuned setting only; the default rows carry
            // a dash.
            if (durability.flush == 2) {
                // Peer: what an administrator would script, on 200 lines.
                baseTables();
                QTemporaryDir peerDir;
                QFile script(peerDir.filePath(QStringLiteral("peer.sh")));
                script.open(QIODevice::WriteOnly);
                // Each call of m starts a new mariadb client, and that start is part of what is
                // measured. The -N option leaves out the column heading, so the output is the bare
                // id, or nothing if no row matches.
                QByteArray sh = "set -e\nm() { mariadb --defaults-file=" +
                                (TestServer::dir() + QStringLiteral("/client.cnf")).toLocal8Bit() +
                                " -N banco -e \"$1\"; }\n";
                const QList<QByteArray> lines = file.split('\n').mid(0, 200);
                for (QByteArray line : lines) {
                    line = line.trimmed();
                    const QList<QByteArray> f = line.split(';');
                    // Guards the fixed indexes below against the short piece after a last line
                    // break. A generated product line splits into 19 pieces and a client line into
                    // 26, the last one empty.
                    if (f.size() < 18) continue;
                    const QByteArray key = products ? f[11] : f[0];
                    const QByteArray table = products ? "produtos" : "clientes";
                    const QByteArray keyColumn = products ? "CODIGO_REFERENCIA" : "CODIGO";
                    const QByteArray id = products ? "ID_PRODUTO" : "ID_CLIENTE";
                    if ((products ? f[17] : f[24]) == "*") {
                        sh += "m \"DELETE FROM " + table + " WHERE " + keyColumn + "='" + key + "'\"\n";
                        continue;
                    }
                    // An insert or update takes two client starts, this lookup and then the write;
                    // a deletion takes one. The values go into the shell text as they are, which
                    // relies on mixedFile writing no quotes, dollar signs or backticks.
                    sh += "id=$(m \"SELECT " + id + " FROM " + table + " WHERE " + keyColumn + "='" + key +
                          "'\")\n";
                    sh += "if [ -z \"$id\" ]; then m \"INSERT INTO " + table + " (" + keyColumn + ", " +
                          (products ? "DESCRICAO" : "NOME") + ") VALUES ('" + key + "', '" + f[1] +
                          "')\"; else m \"UPDATE " + table + " SET " + (products ? "DESCRICAO" : "NOME") +
                          "='" + f[1] + "' WHERE " + id + "=$id\"; fi\n";
                }
                script.write(sh);
                // Closing writes out the buffer; bash opens the file by name and must find it
                // complete.
                script.close();
                QElapsedTimer timer;
                timer.start();
                QProcess::execute(QStringLiteral("bash"), {script.fileName()});
                peerRate = QString::number(200.0 * 1000 / std::max<qint64>(1, timer.elapsed()), 'f', 0);
            }
            // The machine's speed drifts over a run; each of ours is paired with the floor's run
            // right after it, and the ratio is the median of those pairs.
            QList<double> pairs;
            // Both are rates, so floor over ours is our time over the floor's: 5000 lines/s
            // against a floor of 4000 give 0.80, which means 80 % of the floor's time. Below 1 we
            // are faster.
            for (qsizetype i = 0; i < ours.size(); ++i) pairs << floor[i] / ours[i];
            const double o = median(ours), f = median(floor);
            const QString kind = products ? QStringLiteral("product") : QStringLiteral("client");
            row(QStringLiteral("%1 import, %2 durability (lines/s)").arg(kind, durability.name), o, f,
                QString::number(median(pairs), 'f', 2), peerRate, QStringLiteral("time ≤ 1.0 × floor"), 0);
            row(QStringLiteral("%1 import, %2 durability: process CPU per 1,000 lines (ms)")
                    .arg(kind, durability.name),
                median(ourCpu), median(floorCpu), QStringLiteral("—"), QStringLiteral("—"),
                QStringLiteral("—"), 0);
            row(QStringLiteral("%1 import, %2 durability: server CPU per 1,000 lines (ms)")
                    .arg(kind, durability.name),
                median(ourServer), median(floorServer), QStringLiteral("—"), QStringLiteral("—"),
                QStringLiteral("—"), 0);
            row(QStringLiteral("%1 import, %2 durability: server log flushes per 1,000 lines")
                    .arg(kind, durability.name),
                median(ourFlushes), median(floorFlushes), QStringLiteral("—"), QStringLiteral("—"),
                durability.flush == 1 ? QStringLiteral("≤ 5") : QStringLiteral("—"), 1);
        }
    }

    // Export: sales per second into the legacy SQLite source through ODBC; the CPU of this
    // process per sale, and its syncs of the export record and of the legacy file per sale.
    if (wanted("export")) {
        // Seeds 2,000 sales, each with three items and two payments. They are linked in two ways:
        // items by ID_VENDA, payments by a code such as CX01000001, so both patterns must stay in
        // step with the sales.
        exec(QStringLiteral(
            "INSERT INTO banco.usuarios (ID_USUARIO, NOME, CODIGOSISTEMA) VALUES (1, 'Maria', 'CX01')"));
        exec(QStringLiteral(
            "INSERT INTO banco.vendas (ID_VENDA, CODIGO_VENDA, DT_EMISSAO, RECEBIDO, VALOR_VENDA, "
            "TOTAL_VENDA, "
            "VALOR_DESCONTO, TIPO_PAGAMENTO, NOMECLIENTE, CODIGOCLIENTE, DATA_HORA, ID_USUARIO) SELECT seq, "
            "CONCAT('CX01', LPAD(seq, 6, '0')), '2010-03-14', '30,00', '30,00', '30,00', '0,00', 'dinheiro', "
            "'cliente', '000123', '2010-03-14 10:20:30', 1 FROM seq_1_to_2000"));
        exec(QStringLiteral(
            "INSERT INTO banco.vendas_itens (ID_VENDA, ID_PRODUTO, DESCR_PRODUTO, QTD_VENDIDA, TOTAL_ITEM) "
            "SELECT v.seq, i.seq, CONCAT('Item ', i.seq), '1', '10,00' FROM seq_1_to_2000 v, seq_1_to_3 i"));
        exec(QStringLiteral(
            "INSERT INTO banco.entrada_saida (TIPO_PAGAMENTO, COD_VENDA, VALOR) SELECT t.tipo, "
            "CONCAT('CX01', LPAD(seq, 6, '0')), '15,00' FROM seq_1_to_2000, (SELECT 'Dinheiro' AS tipo "
            "UNION ALL SELECT 'Cartao') t"));
        // Makes all sales exportable again, sets the control number back to 1000 and starts from a
        // fresh legacy file. It runs before each side; without it the second one would find the
        // sales already marked and have nothing to export.
        auto reset = [&] {
            exec(QStringLiteral("UPDATE banco.vendas SET EXPORTADO = 'N'"));
            exec(QStringLiteral("UPDATE banco.acadmest SET MST_PROX = 1000 WHERE MST_CADS = 'CTR'"));
            legacy.recreate();
            legacy.direct().close();
        };
        // A double on purpose: the sync counters are whole numbers, and dividing them by an
        // integer would cut 0.5 syncs a sale down to 0.
        constexpr double sales = 2000.0;
        for (const Durability &durability : settings) {
            setDurability(durability);
            QList<double> ours, floor, ourCpu, floorCpu, ourRecord, ourLegacy, floorLegacy;
            for (int run = 0; run < runs; ++run) {
                reset();
                Folder folder;
                PumpingUi ui;
                prjtray::DataModule module(folder.path(QStringLiteral("prjTray")), ui);
                module.DataModuleCreate();
                prjtray::SalesExport exporter(module, ui, [](const QString &) {});
                // Taken after the reset and the opening of the module, so only syncs during the
                // export itself count.
                const long record0 = syncs::record, legacy0 = syncs::legacy;
                double cpu = ownCpuMs();
                QElapsedTimer timer;
                timer.start();
                exporter.ProcessarVendas();
                ours << sales * 1000 / std::max<qint64>(1, timer.elapsed());
                ourCpu << (ownCpuMs() - cpu) / sales;
                ourRecord << (syncs::record - record0) / sales;
                ourLegacy << (syncs::legacy - legacy0) / sales;

                reset();
                // Read anew after the second reset, so that syncs of our export or of recreating
                // the legacy file are not charged to the floor.
                const long floorLegacy0 = syncs::legacy;
                cpu = ownCpuMs();
                timer.restart();
                floorbench::exportSales(server());
                floor << sales * 1000 / std::max<qint64>(1, timer.elapsed());
                floorCpu << (ownCpuMs() - cpu) / sales;
                floorLegacy << (syncs::legacy - floorLegacy0) / sales;
            }
            QList<double> pairs, cpuPairs;
            for (qsizetype i = 0; i < ours.size(); ++i) {
                pairs << floor[i] / ours[i];
                // CPU time is a cost and not a rate, so here ours stands on top; both ratios then
                // read the same way, with less than 1 meaning cheaper than the floor.
                cpuPairs << ourCpu[i] / floorCpu[i];
            }
            const double o = median(ours), f = median(floor);
            row(QStringLiteral("export, %1 durability (sales/s, 3 items and 2 payments)")
                    .arg(durability.name),
                o, f, QString::number(median(pairs), 'f', 2), QStringLiteral("—"),
                QStringLiteral("time ≤ 1.0 × floor"), 0);
            const double oc = median(ourCpu), fc = median(floorCpu);
            row(QStringLiteral("export, %1 durability: process CPU per sale (ms)").arg(durability.name), oc,
                fc, QString::number(median(cpuPairs), 'f', 2), QStringLiteral("—"),
                QStringLiteral("≤ 1.5 × floor"), 2);
            // The floor keeps no export record, so -1 makes its cell a dash. 2,000 syncs over
            // 2,000 sales would show as 1.00.
            row(QStringLiteral("export, %1 durability: synced writes of the export record per sale")
                    .arg(durability.name),
                median(ourRecord), -1, QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("≤ 1"), 2);
            row(QStringLiteral("export, %1 durability: legacy commits per sale (fsyncs of legacy.db)")
                    .arg(durability.name),
                median(ourLegacy), median(floorLegacy), QStringLiteral("—"), QStringLiteral("—"),
                QStringLiteral("≤ 1"), 2);
        }
    }
    // The loops end on the default setting, and the idle part is to be measured under the tuned
    // one.
    setDurability(settings.first());

    // The headless monitor with nothing to do: 50,000 products, 200,000 exported sales.
    if (wanted("idle")) {
        // The new sales have a received amount above zero, so it is the export mark S alone that
        // keeps them out of the selection.
        exec(QStringLiteral("DELETE FROM banco.vendas"));
        exec(QStringLiteral(
            "INSERT INTO banco.vendas (ID_VENDA, CODIGO_VENDA, RECEBIDO, EXPORTADO) SELECT seq, "
            "CONCAT('CX', LPAD(seq, 8, '0')), '10,00', 'S' FROM seq_1_to_200000"));
        baseTables();
        // Started before the Monitor is built, so the time to the first pass includes making its
        // folder and copying the executable.
        QElapsedTimer started;
        started.start();
        // Measured as a shop runs it, without the trace line a pass: passes are counted on the
        // server, by the stock reset, the one UPDATE of an idle pass.
        const double updatesAtStart = status("COM_UPDATE");
        Monitor monitor(executable, true);
        waitFor([&] { return status("COM_UPDATE") > updatesAtStart; }, 20000);
        const double firstPass = started.elapsed() / 1000.0;
        // Lets the work of starting up die down before the idle minute is measured.
        QThread::sleep(3);
        // These readings are taken in the order that keeps our own queries apart: between the two
        // readings of QUESTIONS this process sends nothing but the second reading itself.
        const double updates0 = status("COM_UPDATE");
        const double cpu0 = preciseCpuMs(monitor.process.processId()), server0 = cpuMs(serverPid());
        const double questions0 = status("QUESTIONS");
        QThread::sleep(60);
        const double questions1 = status("QUESTIONS");
        // One UPDATE stands for one pass. The lower bound of 1 avoids a division by zero if no
        // pass was seen in the minute.
        const double passes = std::max(1.0, status("COM_UPDATE") - updates0);
        const double cpu = (preciseCpuMs(monitor.process.processId()) - cpu0) / passes;
        const double serverCpu = (cpuMs(serverPid()) - server0) / passes;
        // With 60 passes and a difference of 121, (121 - 1) / 60 gives 2 statements a pass.
        const double statements = (questions1 - questions0 - 1) / passes; // less our own status query
        const double rss = rssMb(monitor.process.processId());

        // A one-line file, from landing in produtos to lying in processado.
        QList<double> latencies;
        for (int i = 0; i < runs; ++i) {
            // The five files hold the same line, for product 100000, and differ only in name, so
            // each can be awaited by its own path in processado.
            monitor.folder.write(QStringLiteral("produtos/um_%1.txt").arg(i), mixedFile(true, 1));
            QElapsedTimer timer;
            timer.start();
            waitFor(
                [&] {
                    return QFile::exists(
                        monitor.folder.path(QStringLiteral("produtos/processado/um_%1.txt").arg(i)));
                },
                20000);
            // Resolution is that of the polling, about 2 ms. A file that does not arrive is
            // entered with the limit of roughly 20 s.
            latencies << timer.elapsed() / 1000.0;
            QThread::msleep(randomish(i));
        }
        // Runs beside the headless monitor, which lives until the end of this block; that is why
        // its memory and CPU were read before.
        Monitor gui(executable, false);
        QThread::sleep(5);
        const double guiRss = rssMb(gui.process.processId());

        // These rows bypass the row helper and so first appear in the final table. The floor of 2
        // statements is a written figure and not a measurement.
        table << Line{QStringLiteral("latency of a 1-line file (s)"),
                      QString::number(median(latencies), 'f', 2),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("1 pass of stability wait + the pass")}
              << Line{QStringLiteral("idle: monitor CPU per pass (ms)"),
                      QString::number(cpu, 'f', 2),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("≤ 1 ms")}
              << Line{QStringLiteral("idle: server CPU per pass (ms)"),
                      QString::number(serverCpu, 'f', 1),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("(the stock reset walks 50,000 products)")}
              << Line{QStringLiteral("idle: statements per pass"),
                      QString::number(statements, 'f', 2),
                      QStringLiteral("2"),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("sales selection + stock reset")}
              << Line{QStringLiteral("resident memory, headless (MB)"),
                      QString::number(rss, 'f', 1),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("≤ 40 MB")}
              << Line{QStringLiteral("resident memory, with window (MB)"),
                      QString::number(guiRss, 'f', 1),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("≤ 80 MB")}
              << Line{QStringLiteral("start to first pass (s)"),
                      QString::number(firstPass, 'f', 2),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("—"),
                      QStringLiteral("≈ 1 s (the cycle timer)")};
    }

    out << "\n| measure | ours | floor | time ours/floor | peer (shell + mariadb) | goal "
           "|\n|---|---|---|---|---|---|\n";
    QString md = QStringLiteral("| measure | ours | floor | time ours/floor | peer (shell + mariadb) | goal "
                                "|\n|---|---|---|---|---|---|\n");
    for (const Line &l : table) {
        // Passing all cells in one call fills the places in a single step, so a percent sign
        // within a cell is not taken for a placeholder.
        const QString row = QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n")
                                .arg(l.what, l.ours, l.floor, l.ratio, l.peer, l.goal);
        out << row;
        md += row;
    }
    QFile file(results);
    // Appends, so tables of earlier runs stay in the file and each run adds a heading of its own.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write(md.toUtf8());
    return 0;
}
