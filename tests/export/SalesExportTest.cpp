/*
 * Runs the sales export against a real server database, `banco`, and a legacy database, then
 * compares what arrived in the header table VENDDEVO, the item table VENDITEM and the payment
 * table DADOSVENDA. The usual path of a test is to insert sales with addSale, run pass() one or
 * more times and look at the legacy rows, the control number counter in acadmest, the EXPORTADO
 * flag and the reports. Time comes from `now`, which tests move forward to get past a refused
 * sale's waiting time. Failures are real ones: triggers that refuse rows, a renamed table, missing
 * privileges, or a record file `prjTray.export` as a crash would leave it.
 */
#include "ExportFixture.h"
#include "Health.h"

#include <QFile>
#include <QJsonObject>

using namespace prjtray;

class SalesExportTest : public ExportFixture {};

TEST_F(SalesExportTest, aSaleWithThreeItemsAndTwoPayments_becomesOneCompleteNote)
{
    const int id = addSale({});
    pass();
    EXPECT_TRUE(reports.isEmpty()) << reports.join(u'\n').toStdString();
    // The amounts hang together: products of 31.5 less the discount of 1.5 give the note's 30,
    // which the payments of 10 and 20 cover, so the change is 0. The control number 1001 and the
    // note number 000001 are separate values; the later tests rely on that difference.
    EXPECT_EQ(legacyRows(QStringLiteral(
                  "SELECT CONTROLE, NRO_NOTA, SER_NOTA, DT_EMISS, COD_CLIENTE, CFOP, DT_SAIDA, "
                  "HR_SAIDA, VL_DESC, TOT_PROD, TOT_NOTA, FPAGTO, VLR_PAGO, TROCO, VLR_ACRE, TPAGTO, "
                  "NOME_CLI, VENDEDOR FROM VENDDEVO")),
              QStringList(
                  {"1001|000001|CF|2010-03-14|000123|5.1020|2010-03-14|10:20:30|1.5|31.5|30||30|0|0|DINHEIRO|"
                   "JOãO SILVA|CX01"}));
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT * FROM DADOSVENDA ORDER BY VLR")),
              QStringList({"1001|Dinheiro|10", "1001|Dinheiro|20"}));
    // The header carries client 000123 and the items 000777, so mixing up the two sources would
    // show. VL_TOTAL is the sale's own value: multiplying 2 by 1.5 would give 3 for the first
    // item, not the expected 1.
    EXPECT_EQ(legacyRows(QStringLiteral(
                  "SELECT CONTROLE, COD_PRODUTO, SEQ_PRODUTO, NRO_NOTA, SER_NOTA, COD_CLIENTE, "
                  "NOME_PRODUTO, COD_SITTRIB, QUANTIDADE, VL_UNITARIO, VL_TOTAL, DT_NOTA "
                  "FROM VENDITEM ORDER BY SEQ_PRODUTO")),
              QStringList({"1001|REF1|1|000001|CF|000777|Item 1|T18|2|1.5|1|2010-03-14",
                           "1001|REF2|2|000001|CF|000777|Item 2|T18|2|2.5|2|2010-03-14",
                           "1001|REF3|3|000001|CF|000777|Item 3|T18|2|3.5|3|2010-03-14"}));
    // The counter starts at 1000, and the export stores the number it has just used, not the next
    // free one.
    EXPECT_EQ(counter(), QStringLiteral("1001"));
    EXPECT_EQ(exported(id), QStringLiteral("S"));
    // One sale gives one time shown in the interface, taken from the export's clock in local time
    // and not from the sale's own 10:20:30.
    EXPECT_EQ(ui.saleTimes, QList<QTime>({now.toLocalTime().time()}));

    // The sale is now marked S, so a second pass must not pick it up; a second header here would
    // be a duplicate note.
    pass();
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")), 1) << "exported once";
}

TEST_F(SalesExportTest, twoSalesInOnePass_takeConsecutiveNumbers_andEachStartsItsItemsAt1)
{
    addSale({.code = QStringLiteral("CX01000001"), .items = 2});
    addSale({.code = QStringLiteral("CX01000002"), .items = 2});
    pass();
    // Sorting by control number and then sequence shows both rules at once: 1001 and 1002 follow
    // each other, and the sequence goes back to 1 for the second sale instead of running on to 3.
    EXPECT_EQ(legacyRows(QStringLiteral(
                  "SELECT CONTROLE, SEQ_PRODUTO FROM VENDITEM ORDER BY CONTROLE, SEQ_PRODUTO")),
              QStringList({"1001|1", "1001|2", "1002|1", "1002|2"}));
    EXPECT_EQ(counter(), QStringLiteral("1002"));
}

TEST_F(SalesExportTest, conversions)
{
    // "Today" is the export's clock's: a day that is not this one shows it is read.
    now = QDateTime(QDate(2031, 5, 6), QTime(12, 0));
    const QString today = QStringLiteral("2031-05-06");
    // A case changes a few fields of the default sale and spells out the whole expected row, so a
    // side effect on another column shows too. The note number is what follows the code's first
    // four characters: CX01123456 gives 123456, while CX1 has nothing there and is exported with
    // an empty number.
    struct Case {
        const char *name;
        SaleRow sale;
        // An emission that has a time, is missing or is a zero date becomes the clock's day,
        // written TODAY here. A missing sale time gives 1899-12-30 and 00:00:00, but a zero one
        // gives the clock's day. A discount that is empty or unreadable counts as 0.
        const char *header; // NRO_NOTA|DT_EMISS|COD_CLIENTE|DT_SAIDA|HR_SAIDA|VL_DESC|TPAGTO|NOME_CLI
        // The item's date follows the sale time, not the emission: with an emission of "2010-03-14
        // 10:20:30" the header says TODAY while the item keeps 2010-03-14. A missing client code
        // stays empty here, where the header has 000000.
        const char *item;   // COD_CLIENTE|DT_NOTA
    } cases[] = {
        {"defaults",
         {.code = QStringLiteral("CX01123456")},
         "123456|2010-03-14|000123|2010-03-14|10:20:30|1.5|DINHEIRO|JOãO SILVA",
         "000777|2010-03-14"},
        {"a code of three characters",
         {.code = QStringLiteral("CX1")},
         "|2010-03-14|000123|2010-03-14|10:20:30|1.5|DINHEIRO|JOãO SILVA",
         "000777|2010-03-14"},
        {"no client code",
         {.code = QStringLiteral("CX01000002"),
          .clientCode = QStringLiteral(""),
          .receivableClient = QStringLiteral("")},
         "000002|2010-03-14|000000|2010-03-14|10:20:30|1.5|DINHEIRO|JOãO SILVA",
         "|2010-03-14"},
        {"emission with a time",
         {.code = QStringLiteral("CX01000003"), .emission = QStringLiteral("2010-03-14 10:20:30")},
         "000003|TODAY|000123|2010-03-14|10:20:30|1.5|DINHEIRO|JOãO SILVA",
         "000777|2010-03-14"},
        {"no emission, no sale time",
         {.code = QStringLiteral("CX01000004"), .emission = QString(), .saleTime = QString()},
         "000004|TODAY|000123|1899-12-30|00:00:00|1.5|DINHEIRO|JOãO SILVA",
         "000777|1899-12-30"},
        {"empty discount",
         {.code = QStringLiteral("CX01000005"), .discount = QStringLiteral("")},
         "000005|2010-03-14|000123|2010-03-14|10:20:30|0|DINHEIRO|JOãO SILVA",
         "000777|2010-03-14"},
        {"discount not a number",
         {.code = QStringLiteral("CX01000006"), .discount = QStringLiteral("1.234,5")},
         "000006|2010-03-14|000123|2010-03-14|10:20:30|0|DINHEIRO|JOãO SILVA",
         "000777|2010-03-14"},
        {"upper case of a to z only",
         {.code = QStringLiteral("CX01000007"),
          .clientName = QStringLiteral("ação é"),
          .paymentType = QStringLiteral("cartão")},
         "000007|2010-03-14|000123|2010-03-14|10:20:30|1.5|CARTãO|AçãO é",
         "000777|2010-03-14"},
        {"zero dates, which the server keeps but that are no dates",
         {.code = QStringLiteral("CX01000008"),
          .emission = QStringLiteral("0000-00-00 00:00:00"),
          .saleTime = QStringLiteral("0000-00-00 00:00:00")},
         "000008|TODAY|000123|TODAY|00:00:00|1.5|DINHEIRO|JOãO SILVA",
         "000777|TODAY"},
    };
    for (Case &c : cases) {
        // With a single item per sale there is one VENDITEM row for each header, so both lists,
        // sorted by CONTROLE, can be compared at the same index.
        c.sale.items = 1;
        addSale(c.sale);
    }
    pass();
    // None of the odd values is an error: they are replaced without a word to the user.
    EXPECT_TRUE(reports.isEmpty()) << reports.join(u'\n').toStdString();
    const QStringList headers =
        legacyRows(QStringLiteral("SELECT NRO_NOTA, DT_EMISS, COD_CLIENTE, DT_SAIDA, HR_SAIDA, VL_DESC, "
                                  "TPAGTO, NOME_CLI FROM VENDDEVO ORDER BY CONTROLE"));
    const QStringList items =
        legacyRows(QStringLiteral("SELECT COD_CLIENTE, DT_NOTA FROM VENDITEM ORDER BY CONTROLE"));
    // This must stop the test on a mismatch, because the loop below indexes the headers by case
    // number.
    ASSERT_EQ(headers.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // TODAY stands for 2031-05-06, the day set on the export's clock, so a conversion that
        // asked the system for the date would fail here.
        EXPECT_EQ(headers[i], QString::fromUtf8(cases[i].header).replace(QStringLiteral("TODAY"), today))
            << cases[i].name;
        EXPECT_EQ(items[i], QString::fromUtf8(cases[i].item).replace(QStringLiteral("TODAY"), today))
            << cases[i].name;
    }
}

TEST_F(SalesExportTest, paymentsThatAreNotNumbers_areSkippedWithoutAReport)
{
    // The first two hold no number and leave no payment row. The comma is the decimal mark, so
    // "5,5" arrives as 5.5.
    const int id = addSale({.payments = {QStringLiteral(""), QStringLiteral("abc"),
                                         QStringLiteral("1.234,56"), QStringLiteral("5,5")}});
    pass();
    // The database strips the thousands points: "1.234,56" arrives as "1234,56".
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT VLR FROM DADOSVENDA ORDER BY VLR")),
              QStringList({"5.5", "1234.56"}));
    // A skipped payment does not hold back the rest of the note: the three items are written and
    // the sale is marked.
    EXPECT_EQ(legacy->count(QStringLiteral("VENDITEM")), 3);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(exported(id), QStringLiteral("S"));
}

TEST_F(SalesExportTest, aRefusedHeader_isReported_writesNothing_andIsTriedAgainLaterUnderANewNumber)
{
    // The trigger refuses by note number, which stays the same when the sale is tried again, so it
    // has to be dropped before the retry can succeed. Its name, `recusa`, is what the DROP TRIGGER
    // further down uses.
    refuseRows(QStringLiteral("recusa"), QStringLiteral("INSERT"), QStringLiteral("VENDDEVO"),
               QStringLiteral("NEW.NRO_NOTA = '000001'"), QStringLiteral("nota recusada"));
    const int id = addSale({});
    pass();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Erro ao Inserir VendDevo -->000001-")))
        << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains(QStringLiteral("nota recusada")));
    // Items and payments hang on the header by its control number, so a refused header must leave
    // neither of them behind.
    EXPECT_EQ(legacy->count(QStringLiteral("DADOSVENDA")) + legacy->count(QStringLiteral("VENDITEM")), 0);
    // The number is drawn before the header is written and is not given back on a refusal. That is
    // why the retry gets 1002 and 1001 stays unused.
    EXPECT_EQ(counter(), QStringLiteral("1001"));
    EXPECT_EQ(exported(id), QStringLiteral("N"));

    pass(); // within the minute: not tried
    EXPECT_EQ(reports.size(), 1);
    legacyExec(QStringLiteral("DROP TRIGGER recusa"));
    // One second more than the minute's wait after a first refusal, so the next pass tries the
    // sale again.
    now = now.addSecs(61);
    pass();
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT CONTROLE FROM VENDDEVO")), QStringList({"1002"}));
    EXPECT_EQ(exported(id), QStringLiteral("S"));
}

TEST_F(SalesExportTest, aRefusedHeader_isASaleFailingAndTheMonitorsWarning_fromItsFirstRefusalUntilExported)
{
    // Without a condition the trigger refuses every header, so both sales below fail.
    refuseRows(QStringLiteral("recusa"), QStringLiteral("INSERT"), QStringLiteral("VENDDEVO"), QString(),
               QStringLiteral("nota recusada"));
    const int id = addSale({.code = QStringLiteral("CX01000001")});
    const int cancelled = addSale({.code = QStringLiteral("CX01000002")});
    // Builds a new Health from a single snapshot at each call, so the status reflects what the
    // exporter counts at that moment and nothing from earlier calls. The snapshot and the status
    // share one time, so the pass does not look old.
    const auto health = [this] {
        Health h;
        PassSnapshot p;
        p.at = QDateTime::currentDateTime();
        p.salesWaiting = exporter->waitingSales();
        p.salesFailing = exporter->salesFailing();
        h.passEnded(p);
        return h.status(p.at, QStringLiteral("teste"));
    };
    const auto failing = [&health] { return health().value(u"sales").toObject().value(u"failing").toInt(); };
    pass();
    ASSERT_EQ(reports.size(), 2);
    QJsonObject status = health();
    EXPECT_EQ(status.value(u"exit_code").toInt(), 1) << "a warning at the first refusal";
    EXPECT_EQ(status.value(u"sales").toObject().value(u"waiting").toInt(), 2);
    EXPECT_EQ(failing(), 2);
    pass(); // within the back-off: not tried, still failing
    EXPECT_EQ(failing(), 2);
    now = now.addSecs(61); // the back-off: a minute, then two
    pass();
    now = now.addSecs(121);
    pass();
    // Two sales refused in three tries make six reports. The pass inside the waiting time added
    // none, which shows that it really did not try.
    ASSERT_EQ(reports.size(), 6);
    EXPECT_EQ(failing(), 2);

    // Cancelled at the point of sale: no longer to export, so no longer failing.
    exec(QStringLiteral("UPDATE banco.vendas SET CUPOM_CANCELADO = -1 WHERE ID_VENDA = %1").arg(cancelled));
    // The clock has not moved since the last refusal, so the remaining sale is still waiting. The
    // count falls to 1 because the cancelled sale has left the list, not because something was
    // exported.
    pass();
    EXPECT_EQ(failing(), 1);
    EXPECT_EQ(health().value(u"exit_code").toInt(), 1);

    legacyExec(QStringLiteral("DROP TRIGGER recusa"));
    // The wait has doubled again, from one minute to two and now to four, so 241 seconds are
    // needed to get past it.
    now = now.addSecs(241);
    pass();
    EXPECT_EQ(exported(id), QStringLiteral("S"));
    EXPECT_EQ(failing(), 0);
    EXPECT_EQ(health().value(u"exit_code").toInt(), 0) << "clear once the sale is exported";
}

TEST_F(SalesExportTest, theSecondOfThreeItemsRefused_isReported_andTheSaleIsStillMarked)
{
    // Refuses the middle item, so the test can see whether the export goes on to the third one
    // after a failure.
    refuseRows(QStringLiteral("recusa"), QStringLiteral("INSERT"), QStringLiteral("VENDITEM"),
               QStringLiteral("NEW.SEQ_PRODUTO = 2"), QStringLiteral("item recusado"));
    const int id = addSale({});
    pass();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Erro ao Inserir VendItem -->000001-")));
    // The numbers keep their gap: the third item stays 3 and does not move up into the refused
    // one's place.
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT SEQ_PRODUTO FROM VENDITEM ORDER BY 1")),
              QStringList({"1", "3"}));
    // Unlike a refused header, a refused item does not make the sale wait. It is marked as
    // exported, so the missing item is not tried again and the report is the user's sign of it.
    EXPECT_EQ(exported(id), QStringLiteral("S"));
}

TEST_F(SalesExportTest, theCounterReadFailingOnTheSecondOfFiveSales_endsTheExportForThePass)
{
    // The codes run from CX01000001 to CX01000005, so the note numbers differ as well as the
    // control numbers.
    for (int i = 1; i <= 5; ++i) addSale({.code = QStringLiteral("CX0100000%1").arg(i), .items = 1});
    // The hook runs while the pass is under way. Once the first header is there it renames the
    // counter table, so the number for the second sale cannot be read. The SHOW TABLES check keeps
    // a later call in the same pass from renaming a table that is already gone.
    ui.onProcessEvents = [this] {
        if (legacy->count(QStringLiteral("VENDDEVO")) == 1 &&
            sql(QStringLiteral("SHOW TABLES FROM banco LIKE 'acadmest'")) == u"acadmest")
            exec(QStringLiteral("RENAME TABLE banco.acadmest TO banco.acadmest_fora"));
    };
    pass();
    // VENDDEVO still holds exactly one header, so a hook left in place would take the table away
    // again during the next pass.
    ui.onProcessEvents = nullptr;
    // One report for four sales left over: the export stops at the first failed read instead of
    // failing on each remaining sale.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Erro ao Consultar ACADMEST -->")))
        << reports[0].toStdString();
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")), 1);
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.vendas WHERE EXPORTADO = 'N'")),
              QStringLiteral("4"));

    exec(QStringLiteral("RENAME TABLE banco.acadmest_fora TO banco.acadmest"));
    // The clock has not moved, yet the four sales go through: a failed counter read gives them no
    // waiting time, unlike a refused header.
    pass();
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")), 5);
    // Counts distinct control numbers, so a number used twice after the interruption would give
    // less than 5.
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT COUNT(DISTINCT CONTROLE) FROM VENDDEVO")),
              QStringList({"5"}));
}

TEST_F(SalesExportTest, aSaleWithoutDetailRows_isNeitherWrittenNorReported)
{
    addSale({.items = 0, .payments = {}});
    pass();
    pass();
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")), 0);
    EXPECT_TRUE(reports.isEmpty());
    // The counter is still at its starting value, so no number is drawn for a sale that has
    // nothing to export; otherwise one would be lost at each pass.
    EXPECT_EQ(counter(), QStringLiteral("1000"));
}

TEST_F(SalesExportTest, noCounterRowOrANullCounter_isReported_andNoNumberIsReused)
{
    addSale({});
    exec(QStringLiteral("DELETE FROM banco.acadmest WHERE MST_CADS = 'CTR'"));
    pass();
    // The row is back but holds NULL. Reading that as 0 would start the numbers again from the
    // beginning and reuse old ones, so it has to be an error of its own.
    exec(QStringLiteral("INSERT INTO banco.acadmest VALUES ('CTR', NULL)"));
    pass();
    // One report from each pass, in order. Both passes run at the same clock time, so this failure
    // does not put the sale on hold.
    EXPECT_EQ(reports, QStringList({"Erro ao Consultar ACADMEST -->registro CTR não encontrado",
                                    "Erro ao Consultar ACADMEST -->MST_PROX não é um número inteiro"}));
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")), 0);
}

TEST_F(SalesExportTest, stockIsResetEveryPass)
{
    // No sale was added: the stock is set even when there is nothing to export.
    pass();
    // DISTINCT folds equal values together, so the result is the single number 100000 when the
    // products agree; another stock value would appear after a comma.
    EXPECT_EQ(sql(QStringLiteral("SELECT GROUP_CONCAT(DISTINCT ESTOQUE_ATUAL) FROM banco.produtos")),
              QStringLiteral("100000"));
}

TEST_F(SalesExportTest, anotherConfiguredDatabase_exportsNothing_andSaysSoOnce)
{
    exec(QStringLiteral("CREATE DATABASE IF NOT EXISTS NFE"));
    // Starts the module again with a database other than `banco`, which is what switches the
    // export off.
    startModule(QStringLiteral("NFE"));
    addSale({});
    pass();
    pass();
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")), 0);
    // Two passes, one message: it is said the first time and not repeated.
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_TRUE(ui.messages[0].startsWith(QStringLiteral("Exportação de vendas desligada")));
}

TEST_F(SalesExportTest, aNoteStartedButNeverFollowedUp_isRemovedByItsControlNumber_andExportedAgainOnce)
{
    // The record written below has one line for the begun note: P, the sale's id, the control
    // number 1001 and the note number 000001.
    const int id = addSale({});
    // What a crash in the middle of the note leaves: the record, a header and one payment.
    folder.writeFile(QStringLiteral("prjTray.export"),
                     QStringLiteral("prjTray-export 1\nP %1 1001 000001\n").arg(id).toUtf8());
    // The interrupted export had already drawn 1001, so the counter must stand there for the new
    // note to get 1002.
    exec(QStringLiteral("UPDATE banco.acadmest SET MST_PROX = 1001 WHERE MST_CADS = 'CTR'"));
    // Two headers share the note number 000001 and differ in their control numbers. A clean-up
    // that went by note number would delete 77, which belongs to another note.
    legacyExec(
        QStringLiteral("INSERT INTO VENDDEVO (CONTROLE, NRO_NOTA) VALUES (1001, '000001'), (77, '000001')"));
    legacyExec(QStringLiteral("INSERT INTO DADOSVENDA VALUES (1001, 'Dinheiro', 10)"));
    pass();
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT CONTROLE FROM VENDDEVO ORDER BY CONTROLE")),
              QStringList({"77", "1002"}))
        << "another note with the same number is left alone";
    // The payment left under 1001 is gone and the two new ones carry 1002. A leftover would show
    // as a row of its own.
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT NUMCTRL, COUNT(*) FROM DADOSVENDA GROUP BY NUMCTRL")),
              QStringList({"1002|2"}));
    EXPECT_EQ(legacy->count(QStringLiteral("VENDITEM")), 3);
    EXPECT_EQ(exported(id), QStringLiteral("S"));
}

TEST_F(SalesExportTest, aBegunNoteFoundByItsControlNumber_isOnlyMarked_andOneNotFound_isExportedAgain)
{
    // The record here says version 2, where the test above has version 1. There the begun note is
    // removed without further question; here a header found by its control number can prove that
    // the note was committed.
    const int found = addSale({.code = QStringLiteral("CX01000001")});
    const int lost = addSale({.code = QStringLiteral("CX01000002")});
    // What a crash leaves: one note committed before its sale was marked, one rolled back.
    folder.writeFile(QStringLiteral("prjTray.export"),
                     QStringLiteral("prjTray-export 2\nP %1 1001 000001\nP %2 1002 000002\n")
                         .arg(found)
                         .arg(lost)
                         .toUtf8());
    exec(QStringLiteral("UPDATE banco.acadmest SET MST_PROX = 1002 WHERE MST_CADS = 'CTR'"));
    // The header for 1001 is put in without items, so that its lack of items afterwards tells a
    // sale that was only marked from one that was written again.
    legacyExec(QStringLiteral("INSERT INTO VENDDEVO (CONTROLE, NRO_NOTA) VALUES (1001, '000001')"));
    pass();
    if (legacy->driver() == testsupport::LegacyFixture::Driver::MariaMyIsam) {
        // Tables without transactions: a header proves nothing, its items may be missing; the
        // note is removed by its number and written again, whole.
        EXPECT_EQ(legacyRows(QStringLiteral("SELECT CONTROLE, NRO_NOTA FROM VENDDEVO ORDER BY CONTROLE")),
                  QStringList({"1003|000001", "1004|000002"}));
        EXPECT_EQ(legacyRows(QStringLiteral("SELECT CONTROLE, COUNT(*) FROM VENDITEM GROUP BY CONTROLE")),
                  QStringList({"1003|3", "1004|3"}));
    } else {
        // 1001 stays as it was and its sale is only marked. The lost note takes 1003, since 1002
        // was drawn before the crash. VENDITEM therefore has rows for 1003 alone.
        EXPECT_EQ(legacyRows(QStringLiteral("SELECT CONTROLE, NRO_NOTA FROM VENDDEVO ORDER BY CONTROLE")),
                  QStringList({"1001|000001", "1003|000002"}));
        EXPECT_EQ(legacyRows(QStringLiteral("SELECT CONTROLE, COUNT(*) FROM VENDITEM GROUP BY CONTROLE")),
                  QStringList({"1003|3"}));
    }
    EXPECT_EQ(exported(found), QStringLiteral("S"));
    EXPECT_EQ(exported(lost), QStringLiteral("S"));
    pass();
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")), 2) << "settled: nothing is looked for again";
}

TEST_F(SalesExportTest, theExportedMarkFailing_neverWritesTheSaleAgain_andIsAppliedOnceItWorks)
{
    // Accounts live on the server and can outlast a test, so one left by an earlier run is dropped
    // before it is created again.
    exec(QStringLiteral("DROP USER IF EXISTS 'caixa'@'localhost'"));
    exec(QStringLiteral("CREATE USER 'caixa'@'localhost' IDENTIFIED BY 'caixa1'"));
    // The user may do what the export needs except update `vendas`. The two grants below cover the
    // counter and the stock reset, so the mark on the sale is the one step that fails.
    exec(QStringLiteral("GRANT SELECT, INSERT, DELETE ON banco.* TO 'caixa'@'localhost'"));
    exec(QStringLiteral("GRANT UPDATE ON banco.acadmest TO 'caixa'@'localhost'"));
    exec(QStringLiteral("GRANT UPDATE ON banco.produtos TO 'caixa'@'localhost'"));
    startModule(QStringLiteral("banco"), QStringLiteral("caixa"), QStringLiteral("caixa1"));
    const int id = addSale({});
    pass();
    pass();
    pass();
    // Three passes with the sale still at N give one header, so the export does not rely on the
    // flag alone to know what it has written.
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")), 1);
    EXPECT_EQ(exported(id), QStringLiteral("N"));
    // The counter has not moved after the first pass, which shows that no second note was even
    // begun.
    EXPECT_EQ(counter(), QStringLiteral("1001"));

    // A table privilege applies from the connection's next statement, so the running module can
    // set the mark without a restart.
    exec(QStringLiteral("GRANT UPDATE ON banco.vendas TO 'caixa'@'localhost'"));
    pass();
    EXPECT_EQ(exported(id), QStringLiteral("S"));
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")), 1);
    // Once the mark is applied the record must hold no M line; one left there would have the mark
    // applied again.
    EXPECT_FALSE(folder.readFile(QStringLiteral("prjTray.export")).contains("M "));
}

TEST_F(SalesExportTest, aLegacyFileReplacedWhileRunning_receivesTheNextNotes)
{
    addSale({.code = QStringLiteral("CX01000001")});
    // This pass makes the module use the first legacy database, so the replacement below happens
    // under an exporter that is already working.
    pass();
    legacy->recreate();
    addSale({.code = QStringLiteral("CX01000002")});
    pass();
    // The first note went into the database that was replaced, so just the second is found here.
    // Going on with the old file would leave this one empty.
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT NRO_NOTA FROM VENDDEVO")), QStringList({"000002"}));
}

TEST_F(SalesExportTest, theSalesViewRedefinedWhileRunning_isReadByItsColumnNames)
{
    addSale({.code = QStringLiteral("CX01000001")});
    // Has the module read the view with its old columns before the view changes.
    pass();
    // Another column first: a statement that kept the old column list would read it wrong.
    const QString definition = sql(QStringLiteral(
        "SELECT VIEW_DEFINITION FROM information_schema.VIEWS WHERE TABLE_SCHEMA = 'banco' AND "
        "TABLE_NAME = 'vendas_tef'"));
    // An empty definition would make the statement below invalid and hide the real cause.
    ASSERT_FALSE(definition.isEmpty());
    // OUTRA comes first and moves the other columns one place to the right, so reading by position
    // would take the wrong values for both key and amounts.
    exec(QStringLiteral("CREATE OR REPLACE VIEW banco.vendas_tef AS SELECT 'x' AS OUTRA, v.* FROM (%1) v")
             .arg(definition));
    addSale({.code = QStringLiteral("CX01000002")});
    pass();
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT NRO_NOTA, COUNT(*) FROM VENDITEM GROUP BY NRO_NOTA")),
              QStringList({"000001|3", "000002|3"}));
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT NRO_NOTA FROM VENDDEVO ORDER BY NRO_NOTA")),
              QStringList({"000001", "000002"}));
}

TEST_F(SalesExportTest, aRefusedItemThatUndoesTheWholeTransaction_leavesNoPartOfTheNote_andTheSaleWaits)
{
    // RAISE(ROLLBACK) exists in SQLite's triggers, so the other legacy databases skip this test.
    if (!legacy->isSqlite()) GTEST_SKIP() << "SQLite's own way of undoing a whole transaction";
    const int id = addSale({});
    // What a full disk does to SQLite: the failed statement takes its whole transaction along.
    legacyExec(QStringLiteral("CREATE TRIGGER cheio BEFORE INSERT ON VENDITEM WHEN NEW.SEQ_PRODUTO = 2 "
                              "BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END"));
    pass();
    // With an ordinary refused item the note is kept and the sale marked. Here the header and the
    // first item vanish with the transaction, and going on with the third item would write it
    // outside any note.
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")) + legacy->count(QStringLiteral("VENDITEM")) +
                  legacy->count(QStringLiteral("DADOSVENDA")),
              0)
        << "no item, payment or header without the rest";
    EXPECT_EQ(exported(id), QStringLiteral("N"));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Erro ao Inserir VendItem -->000001-")));

    legacyExec(QStringLiteral("DROP TRIGGER cheio"));
    now = now.addSecs(61); // the sale's back-off
    pass();
    EXPECT_EQ(exported(id), QStringLiteral("S"));
    // The complete note has a new number, 1002; 1001 went with the transaction that was undone.
    EXPECT_EQ(legacyRows(QStringLiteral("SELECT CONTROLE, COUNT(*) FROM VENDITEM GROUP BY CONTROLE")),
              QStringList({"1002|3"}));
}

TEST_F(SalesExportTest, theRecordThatCannotBeWritten_stopsTheExport_withoutDrawingANumberEveryPass)
{
    pass(); // the record is loaded
    // Writes to it now fail, as they do on a full disk: a link is never written through.
    const QString record = folder.file(QStringLiteral("prjTray.export"));
    // The file has to go first, because QFile::link does not replace an existing one.
    ASSERT_TRUE(QFile::remove(record));
    // Linux's /dev/full can be opened but answers a write with "no space left on device".
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), record));
    const int id = addSale({});
    // The clock stands still, so the passes after the first fall inside the waiting time.
    for (int i = 0; i < 5; ++i) pass();
    EXPECT_EQ(counter(), QStringLiteral("1001")) << "one number drawn, then the tries are spaced out";
    // The record comes before the note: without it a crash could not be cleared up afterwards, so
    // nothing may be written to the legacy tables while it fails.
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO")), 0);
    EXPECT_EQ(exported(id), QStringLiteral("N"));
    EXPECT_EQ(ui.messages.size(), 1) << "said once";
}
