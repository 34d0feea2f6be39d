// An export that stops at every pass for a cause of its own (the configured database, a record
// that cannot be read or written, the counter) says so from the pass that meets it until the
// pass where it no longer holds, and the monitor's health warns for as long: a sale waits
// meanwhile, and each of these is said once, or once a pass, in the log alone.
#include "ExportFixture.h"
#include "Health.h"
#include "ObeyFileModes.h"

#include <QFile>
#include <QJsonObject>
#include <optional>

using namespace prjtray;

namespace {

// Named ahead of its definition because Stop's functions take the fixture, while the fixture is
// itself parameterised by Stop.
class ExportStoppedTest;

// One cause of a stop. `fix` has to undo `stop` completely, since the test allows a single pass
// after it for the sale to go. `reason` holds just the fixed start of the text, up to where a path
// or the server's own words may follow.
struct Stop {
    const char *name;
    const char *reason; // how the reason begins
    std::function<void(ExportStoppedTest &)> stop;
    std::function<void(ExportStoppedTest &)> fix;
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it a failure would
// show the bytes of the struct instead of the cause's name.
void PrintTo(const Stop &stop, std::ostream *out) { *out << stop.name; }

// The using-declarations make these members public here, because the lambdas in `stops` are not
// members of the fixture and call them from outside.
class ExportStoppedTest : public ExportFixture, public ::testing::WithParamInterface<Stop> {
public:
    using ExportFixture::exec;
    using ExportFixture::folder;

    // The health as the monitor feeds it after the pass.
    QJsonObject health()
    {
        // Built anew at each call, so the answer rests on this one snapshot and a warning from an
        // earlier pass cannot linger in it. The status is asked for the very instant the pass
        // ended, which leaves no age of the pass to weigh in.
        Health h;
        PassSnapshot p;
        p.at = QDateTime::currentDateTime();
        p.salesWaiting = exporter->waitingSales();
        p.salesFailing = exporter->salesFailing();
        p.salesExportStoppedSince = exporter->stoppedSince();
        p.salesExportProblem = exporter->stoppedReason();
        p.legacyDownSince = exporter->legacyDownSince();
        h.passEnded(p);
        return h.status(p.at, QStringLiteral("teste"));
    }
    // The trigger makes the UPDATE of the counter fail while a SELECT still succeeds, so the stop
    // comes at the write and not at the read. Calling it with false needs an earlier call with
    // true: the DROP has no IF EXISTS.
    void counterRefused(bool refused)
    {
        if (refused)
            exec(QStringLiteral(
                "CREATE TRIGGER banco.sem_contador BEFORE UPDATE ON banco.acadmest FOR EACH ROW "
                "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'contador recusado'"));
        else
            exec(QStringLiteral("DROP TRIGGER banco.sem_contador"));
    }
    // The ini is written first, since the module takes the database name from it when it is
    // created again.
    void configuredDatabase(const QString &database)
    {
        folder.writeIni(database);
        module->DataModuleCreate(); // as a restart reads it
    }
    QString record() const { return folder.file(QStringLiteral("prjTray.export")); }

    // Filled by the one cause that depends on file permissions. Being a member, it outlives the
    // `stop` lambda that sets it, and it goes with the fixture if `fix` is never reached.
    std::optional<testsupport::ObeyFileModes> modes;
};

TEST_P(ExportStoppedTest, saysSoFromThePassThatMeetsItUntilThePassWhereItNoLongerHolds)
{
    const Stop &c = GetParam();
    const int id = addSale({});
    c.stop(*this);
    // The test's clock at the first pass. The stop must keep this exact instant through the later
    // passes, so a `stoppedSince` that was set again at every pass would fail below.
    const QDateTime metAt = now;
    pass();
    EXPECT_EQ(exported(id), QStringLiteral("N"));
    EXPECT_EQ(exporter->stoppedSince(), metAt);
    EXPECT_TRUE(exporter->stoppedReason().startsWith(QString::fromUtf8(c.reason)))
        << exporter->stoppedReason().toStdString();
    EXPECT_EQ(health().value(u"exit_code").toInt(), 1);
    EXPECT_EQ(health().value(u"sales_export_problem").toString(), exporter->stoppedReason());

    for (int minute = 1; minute <= 3; ++minute) { // not one pass: every pass while it lasts
        // With three steps of 61 s the last of these passes runs 183 s after the stop was met, and
        // the start must still be `metAt`.
        now = now.addSecs(61);
        pass();
        EXPECT_EQ(exporter->stoppedSince(), metAt) << "minute " << minute;
        EXPECT_TRUE(exporter->stoppedReason().startsWith(QString::fromUtf8(c.reason))) << "minute " << minute;
        EXPECT_EQ(health().value(u"exit_code").toInt(), 1) << "minute " << minute;
    }
    EXPECT_EQ(exported(id), QStringLiteral("N"));
    // The two states are kept apart: the causes here lie in the shop's database, the ini or the
    // record, so the legacy source must not be given as down.
    EXPECT_FALSE(exporter->legacyDownSince().isValid()) << "not an outage of the legacy source";

    c.fix(*this);
    now = now.addSecs(61); // past any wait for the record
    pass();
    EXPECT_EQ(exported(id), QStringLiteral("S"));
    EXPECT_FALSE(exporter->stoppedSince().isValid());
    EXPECT_TRUE(exporter->stoppedReason().isEmpty()) << exporter->stoppedReason().toStdString();
    const QJsonObject status = health();
    EXPECT_EQ(status.value(u"exit_code").toInt(), 0);
    EXPECT_EQ(status.value(u"sales_export").toString(), QStringLiteral("ok"));
}

// Each entry gives the name, the start of the reason, the stop and its fix. The two counter cases
// that change the row both end with CTR at 1000 again.
const Stop stops[] = {
    {"noCounterRow", "Erro ao Consultar ACADMEST -->registro CTR não encontrado",
     [](ExportStoppedTest &t) {
         t.exec(QStringLiteral("DELETE FROM banco.acadmest WHERE MST_CADS = 'CTR'"));
     },
     [](ExportStoppedTest &t) { t.exec(QStringLiteral("INSERT INTO banco.acadmest VALUES ('CTR', 1000)")); }},
    {"aCounterThatIsNoNumber", "Erro ao Consultar ACADMEST -->MST_PROX não é um número inteiro",
     [](ExportStoppedTest &t) {
         // The row is still there, so this reaches the check of the value and not the one for a
         // missing row above.
         t.exec(QStringLiteral("UPDATE banco.acadmest SET MST_PROX = NULL WHERE MST_CADS = 'CTR'"));
     },
     [](ExportStoppedTest &t) {
         t.exec(QStringLiteral("UPDATE banco.acadmest SET MST_PROX = 1000 WHERE MST_CADS = 'CTR'"));
     }},
    {"aCounterWriteRefused", "Erro ao Atualizar ACADMEST -->",
     [](ExportStoppedTest &t) { t.counterRefused(true); },
     [](ExportStoppedTest &t) { t.counterRefused(false); }},
    {"anUnreadableRecord", "Registro de exportação ilegível: ",
     [](ExportStoppedTest &t) {
         // The content lacks the "prjTray-export 2" line that a readable record starts with. The
         // fix deletes the file, because having no record counts as having no note open.
         t.folder.writeFile(QStringLiteral("prjTray.export"), "não é um registro\n");
     },
     [](ExportStoppedTest &t) { QFile::remove(t.record()); }},
    {"aRecordThatCannotBeWritten", "o registro de exportação não pode ser gravado: ",
     [](ExportStoppedTest &t) {
         // A valid record without entries, so that reading it succeeds and the stop can come from
         // the write alone. It is written before the permission is taken away, or the setup itself
         // would fail.
         t.folder.writeFile(QStringLiteral("prjTray.export"), "prjTray-export 2\n");
         QFile::setPermissions(t.record(), QFile::ReadOwner);
         t.modes.emplace(); // as root too
     },
     [](ExportStoppedTest &t) {
         QFile::setPermissions(t.record(), QFile::ReadOwner | QFile::WriteOwner);
         t.modes.reset();
     }},
    {"anotherConfiguredDatabase", "DataBase=NFE em prjTray.ini não é \"banco\"",
     [](ExportStoppedTest &t) {
         // The database must exist, so that the stop comes from its name and not from a connection
         // to something that is not there.
         t.exec(QStringLiteral("CREATE DATABASE IF NOT EXISTS NFE"));
         t.configuredDatabase(QStringLiteral("NFE"));
     },
     [](ExportStoppedTest &t) { t.configuredDatabase(QStringLiteral("banco")); }},
};

INSTANTIATE_TEST_SUITE_P(Causes, ExportStoppedTest, ::testing::ValuesIn(stops),
                         [](const ::testing::TestParamInfo<Stop> &info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // `stops` and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

} // namespace
