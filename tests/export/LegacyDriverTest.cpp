// What each driver setting must show alike: values stored exactly as written, notes of any era
// swept, a recovery that keeps failing held to its own sale, reports sent when a note ends.

#include "ExportFixture.h"
#include "Log.h"
#include "RemoteLog.h"

#include <QProcess>

using namespace prjtray;

namespace {

// Runs the same expectations against whichever legacy driver the fixture was set up with. A test
// that needs one driver's behaviour asks `legacy` and skips or branches.
class LegacyDriverTest : public ExportFixture {
protected:
    // The argument begins with the table's name and may go on with a WHERE clause, as in
    // "VENDITEM" or "VENDDEVO WHERE CONTROLE = 78".
    int legacyCount(const QString &where) { return legacy->count(where); }

    // A note that a crash cut off: its record entry open, one item of it left behind, and the
    // source refusing to let that item go. Returns the sale.
    int saleStuckInRecovery()
    {
        // The note number is what follows the first four characters of the code: CX01000001 gives
        // 000001, the number in the record entry and in the item below.
        const int stuck = addSale({.code = QStringLiteral("CX01000001")});
        // The entry reads: sale id, control number 1001, note number 000001. These must agree with
        // the counter and the item set up next, or the recovery would look for a different note.
        folder.writeFile(QStringLiteral("prjTray.export"),
                         QStringLiteral("prjTray-export 2\nP %1 1001 000001\n").arg(stuck).toUtf8());
        // The cut-off note had already drawn 1001, so the counter stands there and the next number
        // drawn would be 1002.
        exec(QStringLiteral("UPDATE banco.acadmest SET MST_PROX = 1001 WHERE MST_CADS = 'CTR'"));
        legacyExec(QStringLiteral(
            "INSERT INTO VENDITEM (CONTROLE, NRO_NOTA, SEQ_PRODUTO) VALUES (1001, '000001', 1)"));
        // A trigger named "guarda" refuses the DELETE of that one item. OLD is the row about to
        // go. The recovery cannot clear the remains until a test drops the trigger.
        refuseRows(QStringLiteral("guarda"), QStringLiteral("DELETE"), QStringLiteral("VENDITEM"),
                   QStringLiteral("OLD.CONTROLE = 1001"), QStringLiteral("item guardado"));
        return stuck;
    }
};

} // namespace

TEST_F(LegacyDriverTest, everyValue_isStoredAsWritten_noByteAddedOrLost)
{
    addSale({.items = 1, .payments = {QStringLiteral("30,00")}});
    pass();
    ASSERT_TRUE(reports.isEmpty()) << reports.join(u'\n').toStdString();
    // Compared in the source's own SQL: a trailing NUL or blank would fail every equality.
    EXPECT_EQ(
        legacyCount(QStringLiteral(
            "VENDDEVO WHERE CONTROLE = 1001 AND NRO_NOTA = '000001' AND HEX(NRO_NOTA) = '303030303031' "
            "AND LENGTH(NRO_NOTA) = 6 AND SER_NOTA = 'CF' AND DT_EMISS = '2010-03-14' AND COD_CLIENTE = "
            "'000123' AND CFOP = '5.1020' AND DT_SAIDA = '2010-03-14' AND HR_SAIDA = '10:20:30' AND "
            "VL_DESC = 1.5 AND TOT_PROD = 31.5 AND TOT_NOTA = 30 AND FPAGTO = '' AND LENGTH(FPAGTO) = 0 "
            "AND VLR_PAGO = 30 AND TROCO = 0 AND VLR_ACRE = 0 AND TPAGTO = 'DINHEIRO' AND NOME_CLI = "
            "'JOãO SILVA' AND VENDEDOR = 'CX01' AND LENGTH(VENDEDOR) = 4")),
        1);
    // Read back as text as well, so that the accented letter is checked on its way out of the
    // source too. It is expected in lower case among the capitals.
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT NOME_CLI FROM VENDDEVO")), QStringList({"JOãO SILVA"}));
    // VL_TOTAL is expected to be 1 although 2 times 1.5 is 3: the total is not worked out from
    // quantity and price. The item's client code, 000777, also differs from the header's 000123,
    // so neither can be filled in from the other unnoticed.
    EXPECT_EQ(
        legacyCount(QStringLiteral(
            "VENDITEM WHERE CONTROLE = 1001 AND COD_PRODUTO = 'REF1' AND LENGTH(COD_PRODUTO) = 4 AND "
            "SEQ_PRODUTO = 1 AND NRO_NOTA = '000001' AND SER_NOTA = 'CF' AND COD_CLIENTE = '000777' AND "
            "NOME_PRODUTO = 'Item 1' AND COD_SITTRIB = 'T18' AND QUANTIDADE = 2 AND VL_UNITARIO = 1.5 "
            "AND VL_TOTAL = 1 AND DT_NOTA = '2010-03-14'")),
        1);
    EXPECT_EQ(
        legacyCount(QStringLiteral(
            "DADOSVENDA WHERE NUMCTRL = 1001 AND FORMA = 'Dinheiro' AND LENGTH(FORMA) = 8 AND VLR = 30")),
        1);
}

TEST_F(LegacyDriverTest, aNoteOfAnEarlierEra_storedWithoutAnyExtraByte_isSwept)
{
    // Control number 77 is known to no sale and no record entry. The sweep can reach these rows
    // only through the note number, which the cancelled sale's code CX01777777 yields.
    legacyExec(QStringLiteral("INSERT INTO VENDDEVO (CONTROLE, NRO_NOTA) VALUES (77, '777777')"));
    legacyExec(QStringLiteral("INSERT INTO VENDITEM (CONTROLE, NRO_NOTA) VALUES (77, '777777')"));
    const int cancelled = addSale({.code = QStringLiteral("CX01777777"), .cancelled = -1});
    // An ordinary sale goes along, so that one pass has both a note to remove and a note to write.
    addSale({});
    pass();
    EXPECT_EQ(legacyCount(QStringLiteral("VENDDEVO WHERE NRO_NOTA = '777777'")), 0);
    EXPECT_EQ(legacyCount(QStringLiteral("VENDITEM WHERE NRO_NOTA = '777777'")), 0);
    // The mark that the cancellation was carried out, which the sale gets once its note is gone
    // from the source.
    EXPECT_EQ(
        sql(QStringLiteral("SELECT CANCELADO_SISTEMA FROM banco.vendas WHERE ID_VENDA = %1").arg(cancelled)),
        QStringLiteral("S"));
}

TEST_F(LegacyDriverTest, aCancelledSaleWithAnEmptyNoteNumber_deletesNothing)
{
    legacyExec(QStringLiteral("INSERT INTO VENDDEVO (CONTROLE, NRO_NOTA) VALUES (78, '')"));
    // CX1 has nothing after its first four characters, so its note number is empty. A DELETE by
    // that number would match the row above, which belongs to something else.
    const int shortCode = addSale({.code = QStringLiteral("CX1"), .cancelled = -1});
    addSale({});
    pass();
    // A second pass, because the sale stays unmarked and is met again: the repeat must delete
    // nothing either.
    pass();
    EXPECT_EQ(legacyCount(QStringLiteral("VENDDEVO WHERE CONTROLE = 78")), 1)
        << "another note without a number";
    // It stays N, since no note was removed for it.
    EXPECT_EQ(
        sql(QStringLiteral("SELECT CANCELADO_SISTEMA FROM banco.vendas WHERE ID_VENDA = %1").arg(shortCode)),
        QStringLiteral("N"));
}

TEST_F(LegacyDriverTest, aRecoveryThatKeepsFailing_isThatSalesError_reportedOnce_andTheOthersGoOn)
{
    const int stuck = saleStuckInRecovery();
    const int other = addSale({.code = QStringLiteral("CX01000002")});
    // The stuck sale comes first and must not hold up the other one, whose code gives it note
    // 000002.
    pass();
    pass();
    EXPECT_EQ(exported(other), QStringLiteral("S")) << "the other sales go on";
    EXPECT_EQ(legacyCount(QStringLiteral("VENDDEVO WHERE NRO_NOTA = '000002'")), 1);
    EXPECT_EQ(exported(stuck), QStringLiteral("N"));
    now = now.addSecs(3600); // several back-off rounds
    pass();
    now = now.addSecs(3600);
    pass();
    QStringList failures;
    // Just the recovery's own reports are counted. Four passes with over two hours between them
    // must yield one, so a retry that fails again adds no further report.
    for (const QString &r : std::as_const(reports))
        if (r.startsWith(QStringLiteral("Erro ao Recuperar Nota -->000001-"))) failures << r;
    ASSERT_EQ(failures.size(), 1) << reports.join(u'\n').toStdString();
    EXPECT_TRUE(failures[0].contains(QStringLiteral("item guardado"))) << failures[0].toStdString();
    // The failure is said once but the state lasts: the sale still counts as failing after its
    // report.
    EXPECT_EQ(exporter->salesFailing(), 1);
    EXPECT_EQ(legacyCount(QStringLiteral("VENDDEVO WHERE NRO_NOTA = '000001'")), 0)
        << "never written meanwhile";

    // With the trigger gone the leftover item can be deleted. The clock then moves an hour, past
    // the sale's back-off, so that the next pass tries it.
    legacyExec(QStringLiteral("DROP TRIGGER guarda"));
    now = now.addSecs(3600);
    pass();
    EXPECT_EQ(exported(stuck), QStringLiteral("S"));
    EXPECT_EQ(legacyCount(QStringLiteral("VENDDEVO WHERE NRO_NOTA = '000001'")), 1);
    // The sale has three items. Had the leftover one stayed, there would be four with this note
    // number.
    EXPECT_EQ(legacyCount(QStringLiteral("VENDITEM WHERE NRO_NOTA = '000001'")), 3) << "whole, and once";
    EXPECT_EQ(exporter->salesFailing(), 0);
}

// A sale whose cut-off note cannot be resolved, then marked exported by another hand: its
// record entry is settled, and it fails no more.
TEST_F(LegacyDriverTest, aSaleStuckInRecovery_markedByAnotherHand_failsNoMore)
{
    const int stuck = saleStuckInRecovery();
    pass();
    // An assertion that ends the test, since the last check would prove nothing if the sale had
    // never been failing.
    ASSERT_EQ(exporter->salesFailing(), 1);
    // The trigger still guards the leftover item and the clock is not moved. What clears the
    // failure at the next pass is therefore the mark on the sale, not a recovery that succeeded.
    exec(QStringLiteral("UPDATE banco.vendas SET EXPORTADO = 'S' WHERE ID_VENDA = %1").arg(stuck));
    pass();
    EXPECT_EQ(exporter->salesFailing(), 0);
}

TEST_F(LegacyDriverTest, aRefusedItemsReport_isInLogTefBeforeTheFollowUpRuns)
{
    // The remote log itself, on the private server's quarvio.
    testsupport::TestServer::recreateSchema(QStringLiteral("quarvio"), QStringLiteral("quarvio"));
    // Points the remote log at the test's own server, into the schema just recreated, so that
    // LOG_TEF holds nothing from another test.
    SiteConfig site;
    site.enabled = true;
    site.hostName = QStringLiteral("localhost");
    site.userName = QStringLiteral("root");
    site.password = testsupport::TestServer::rootPassword();
    RemoteLog remote(site);
    const int id = addSale({});
    // Refuses the second item alone. NEW is the row about to be stored, and the message is looked
    // for later in LOG_TEF.
    refuseRows(QStringLiteral("recusa"), QStringLiteral("INSERT"), QStringLiteral("VENDITEM"),
               QStringLiteral("NEW.SEQ_PRODUTO = 2"), QStringLiteral("item recusado"));
    // The report is passed on inside the call that makes it, so whether it is stored in time
    // depends on when the exporter reports, not on anything the test does afterwards.
    onReport = [&](const QString &line) { remote.AdicionaErro(line); };
    // The follow-up's first statement is the exported mark: what LOG_TEF holds when it runs.
    exec(QStringLiteral("CREATE TABLE banco.relatos_ao_marcar (n INT)"));
    // COUNT(*) yields a row even when it finds nothing, so a report that came too late would show
    // as 0 and not as a missing row. The wildcards skip the parts of the text between the note
    // number and the server's message.
    exec(QStringLiteral("CREATE TRIGGER banco.ao_marcar BEFORE UPDATE ON banco.vendas FOR EACH ROW "
                        "INSERT INTO banco.relatos_ao_marcar SELECT COUNT(*) FROM quarvio.LOG_TEF WHERE "
                        "DESCRICAO LIKE 'Erro ao Inserir VendItem -->000001-%item recusado%'"));
    pass();
    // A refused item is reported but does not keep the sale from being marked.
    EXPECT_EQ(exported(id), QStringLiteral("S"));
    // A list of exactly one "1" says two things: the report was there at the mark, and the sale
    // was updated once in the whole pass.
    EXPECT_EQ(testsupport::TestServer::column(QStringLiteral("SELECT n FROM banco.relatos_ao_marcar")),
              QStringList({"1"}))
        << "the report is stored before the sale is marked";
}

TEST_F(LegacyDriverTest, aSourceThatRefusesAtOnce_isTriedEveryPass_butSaidOnceAtEachEnd)
{
    const QString logFile = folder.path() + QStringLiteral("prjTray.log");
    Log::open(logFile, false);
    const int id = addSale({});
    // A note that a crash left open, waiting for the source to answer.
    folder.writeFile(QStringLiteral("prjTray.export"),
                     QStringLiteral("prjTray-export 2\nP %1 1001 000001\n").arg(id).toUtf8());
    exec(QStringLiteral("UPDATE banco.acadmest SET MST_PROX = 1001 WHERE MST_CADS = 'CTR'"));
    // The data source is taken away before `respellLegacy`, so that the next connection looks it
    // up anew and does not use an answer the driver manager has kept.
    legacy->setDataSourcePresent(false);
    module->respellLegacy();
    // Five passes at the same instant: a source that refuses at once costs no waiting, so no retry
    // interval applies, but the log must not grow by a line a pass.
    for (int i = 0; i < 5; ++i) pass();
    legacy->setDataSourcePresent(true);
    pass();
    // Closed before the file is read, so that what was logged is complete in it.
    Log::close();
    const QString log = QString::fromUtf8(folder.readFile(QStringLiteral("prjTray.log")));
    EXPECT_EQ(log.count(QStringLiteral("MIRSOL indisponível")), 1) << log.toStdString();
    // The open note has a message of its own, held to one line in the same way as the outage.
    EXPECT_EQ(log.count(QStringLiteral("interrompida: será procurada")), 1) << log.toStdString();
    EXPECT_EQ(reports.count(QStringLiteral("MIRSOL disponível novamente")), 1);
    EXPECT_EQ(exported(id), QStringLiteral("S"));
    // Nothing was left in the source under the recorded number, so the recovery writes the note,
    // and once only.
    EXPECT_EQ(legacyCount(QStringLiteral("VENDDEVO WHERE NRO_NOTA = '000001'")), 1);
}

TEST_F(LegacyDriverTest, aNoteCutOffAfterItsHeaderByAnotherProgramsLock_isRecoveredWhole_andALaterSaleGoesToo)
{
    const int cut = addSale({.code = QStringLiteral("CX01000001")});
    // Kept outside the hook so that the other process lives on after the callback returns and can
    // be waited for once the pass is over.
    std::unique_ptr<QProcess> otherProgram;
    int afterBegin = 0;
    // The second look at the window after the record entry is the one after the header.
    ui.onProcessEvents = [&] {
        // The hook runs many times in a pass, and the record file tells how far the exporter has
        // got. Looks taken before an entry is there are not counted, and the lock is taken at
        // exactly the second look after it, so once.
        const QByteArray record = folder.readFile(QStringLiteral("prjTray.export"));
        if (!record.contains("P ") && !record.contains("X ")) return;
        if (++afterBegin != 2) return;
        // On SQLite a reader's lock lets the rows be written and blocks the commit. On a server
        // the lock must come from another session, hence a separate process.
        if (legacy->isSqlite())
            legacy->lock(testsupport::LegacyFixture::Lock::Shared); // its commit waits
        else
            otherProgram = legacy->lockFromAnotherProcess(testsupport::LegacyFixture::Lock::Exclusive, 8);
    };
    pass();
    ui.onProcessEvents = {};
    // Proves that the hook got as far as taking the lock. Otherwise an undisturbed export would be
    // tested.
    ASSERT_GE(afterBegin, 2);
    EXPECT_EQ(exported(cut), QStringLiteral("N"));
    EXPECT_EQ(reports.filter(QStringLiteral("Erro ao Conectar MIRSOL -->")).size(), 1)
        << reports.join(u'\n').toStdString();
    EXPECT_TRUE(reports.filter(QStringLiteral("Erro ao Inserir")).isEmpty())
        << "a cut note is no refused row";
    // The server's lock ends with the process that holds it, while SQLite's is held by this test
    // and must be given up here.
    if (otherProgram) {
        ASSERT_TRUE(otherProgram->waitForFinished(60000));
    } else {
        legacy->unlock();
    }

    const int later = addSale({.code = QStringLiteral("CX01000002")});
    // Ten seconds cover the longest interval between two tries of a source that made a pass wait.
    now = now.addSecs(10);
    pass();
    EXPECT_EQ(exported(cut), QStringLiteral("S"));
    EXPECT_EQ(exported(later), QStringLiteral("S"));
    for (const char *nota : {"000001", "000002"}) {
        SCOPED_TRACE(nota);
        // The control number is looked up, as the cut note may have used one up. The join makes a
        // single string: empty for no note, with a comma for two or more.
        const QString controle =
            legacyRows(QStringLiteral("SELECT CONTROLE FROM VENDDEVO WHERE NRO_NOTA = '%1'")
                           .arg(QLatin1StringView(nota)))
                .join(u',');
        ASSERT_FALSE(controle.contains(u',')) << "once";
        ASSERT_FALSE(controle.isEmpty());
        EXPECT_EQ(legacyCount(QStringLiteral("VENDITEM WHERE CONTROLE = %1").arg(controle)), 3);
        EXPECT_EQ(legacyCount(QStringLiteral("DADOSVENDA WHERE NUMCTRL = %1").arg(controle)), 2);
    }
    // Two notes of three items and two payments make 6 and 4. Counting whole tables also finds
    // rows left under a number that belongs to no header.
    EXPECT_EQ(legacyCount(QStringLiteral("VENDITEM")), 6) << "nothing of the cut note left over";
    EXPECT_EQ(legacyCount(QStringLiteral("DADOSVENDA")), 4);
    EXPECT_EQ(reports.last(), QStringLiteral("MIRSOL disponível novamente"));
}

TEST_F(LegacyDriverTest, tablesOfMixedEngines_areTakenAsWithoutTransactions)
{
    if (legacy->driver() != testsupport::LegacyFixture::Driver::MariaInnoDb)
        GTEST_SKIP() << "tables of more than one engine";
    // One table out of three without transactions is enough: a rollback would take back the header
    // and the payments but leave the items.
    legacyExec(QStringLiteral("ALTER TABLE VENDITEM ENGINE=MyISAM"));
    const int id = addSale({});
    // A crash in the middle of a note: its header (taken back by its transaction, were it not
    // for the crash) is there, its items are not.
    folder.writeFile(QStringLiteral("prjTray.export"),
                     QStringLiteral("prjTray-export 2\nP %1 1001 000001\n").arg(id).toUtf8());
    exec(QStringLiteral("UPDATE banco.acadmest SET MST_PROX = 1001 WHERE MST_CADS = 'CTR'"));
    legacyExec(QStringLiteral("INSERT INTO VENDDEVO (CONTROLE, NRO_NOTA) VALUES (1001, '000001')"));
    pass();
    // Had the header been taken as proof of a finished note, it would still be here as 1001 with
    // no items. The new note draws 1002, as the counter already stood at 1001.
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT CONTROLE FROM VENDDEVO")), QStringList({"1002"}))
        << "a header proves nothing: removed and written again";
    EXPECT_EQ(legacyCount(QStringLiteral("VENDITEM WHERE CONTROLE = 1002")), 3);
    // On the MyISAM table a rollback undoes nothing, so a probe that relied on it would leave its
    // rows under number 0.
    EXPECT_EQ(legacyCount(QStringLiteral("VENDITEM WHERE CONTROLE = 0")) +
                  legacyCount(QStringLiteral("VENDDEVO WHERE CONTROLE = 0")) +
                  legacyCount(QStringLiteral("DADOSVENDA WHERE NUMCTRL = 0")),
              0)
        << "the probe leaves nothing behind";
    EXPECT_EQ(exported(id), QStringLiteral("S"));
}

// The tables asked once at start stop keeping transactions while the monitor runs (an ALTER by
// the back office): the write check's note of control number 0 must not stay behind.
TEST_F(LegacyDriverTest, tablesThatStopKeepingTransactions_keepNoTestNote_andNotesGoOn)
{
    if (legacy->driver() != testsupport::LegacyFixture::Driver::MariaInnoDb)
        GTEST_SKIP() << "tables whose engine can change";
    const int first = addSale({});
    // This pass runs while the tables still keep transactions, so the module has its answer before
    // the ALTER makes it untrue.
    pass();
    ASSERT_EQ(exported(first), QStringLiteral("S"));
    for (const char *table : {"VENDDEVO", "VENDITEM", "DADOSVENDA"})
        legacyExec(QStringLiteral("ALTER TABLE %1 ENGINE=MyISAM").arg(QLatin1StringView(table)));
    // Two sales, so that the pass that first meets the change and the one after it are both
    // covered.
    for (int run = 0; run < 2; ++run) {
        const int id = addSale({});
        pass();
        EXPECT_EQ(exported(id), QStringLiteral("S"));
    }
    EXPECT_EQ(legacyCount(QStringLiteral("VENDITEM WHERE CONTROLE = 0")) +
                  legacyCount(QStringLiteral("VENDDEVO WHERE CONTROLE = 0")) +
                  legacyCount(QStringLiteral("DADOSVENDA WHERE NUMCTRL = 0")),
              0);
    // The first sale and the two of the loop, with no test note among them.
    EXPECT_EQ(legacyCount(QStringLiteral("VENDDEVO")), 3);
}

// A probe that a crash cut off on tables without transactions leaves rows of control number 0;
// so may the back office's own. No probe runs over them: nothing is added at any later start.
TEST_F(LegacyDriverTest, rowsOfTheProbesNumberAlreadyThere_areLeftAlone_andNoProbeAddsMore)
{
    // Seeded in two of the three tables. DADOSVENDA is left empty, so that a probe's payment row
    // would show there at once.
    legacyExec(QStringLiteral("INSERT INTO VENDDEVO (CONTROLE, NRO_NOTA) VALUES (0, '')"));
    legacyExec(QStringLiteral("INSERT INTO VENDITEM (CONTROLE, SEQ_PRODUTO) VALUES (0, 1)"));
    for (int start = 0; start < 2; ++start) {
        const int id = addSale({});
        pass();
        EXPECT_EQ(exported(id), QStringLiteral("S"));
        // Comes after the pass, so the second round runs on a module that has just started and has
        // to ask about the tables again.
        startModule(QStringLiteral("banco")); // the next start asks again
    }
    EXPECT_EQ(legacyCount(QStringLiteral("VENDDEVO WHERE CONTROLE = 0")), 1);
    EXPECT_EQ(legacyCount(QStringLiteral("VENDITEM WHERE CONTROLE = 0")), 1);
    EXPECT_EQ(legacyCount(QStringLiteral("DADOSVENDA WHERE NUMCTRL = 0")), 0);
    // The seeded header and the notes of the two sales.
    EXPECT_EQ(legacyCount(QStringLiteral("VENDDEVO")), 3);
}
