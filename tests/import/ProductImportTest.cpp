/*
 * Runs the product import against a real database server. A test writes files into the produtos
 * folder, lets the import pass over them, and then compares the table's rows, the place where the
 * file ended up, the error file in erros and the messages shown. Refusals are provoked in the
 * server itself, by constraints, a trigger or a dropped column set up through TestServer before
 * the import runs. A file whose lines were refused one by one still goes to processado, while one
 * whose run or batch failed as a whole stays in produtos for a later pass.
 */
#include "DbError.h"
#include "ImportFixture.h"
#include "Log.h"
#include "TestServer.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <thread>

using testsupport::TestServer;

class ProductImportTest : public ImportFixture {};

TEST_F(ProductImportTest, tenLinesWithTwoRefused_applyEight_writeTheTwoErrorLines_andMoveTheFile)
{
    // The server itself refuses each line described as RECUSAR, so the text after the arrow in the
    // error file is the server's own message.
    TestServer::exec(QStringLiteral(
        "ALTER TABLE banco.produtos ADD CONSTRAINT sem_recusa CHECK (DESCRICAO <> 'RECUSAR')"));
    QByteArray file;
    QList<QByteArray> refused;
    for (int i = 1; i <= 10; ++i) {
        const bool refuse = i == 3 || i == 7;
        const QByteArray line = productLine("REF" + QByteArray::number(i), refuse ? "RECUSAR" : "Produto");
        if (refuse) refused << line;
        file += line + "\r\n";
    }
    folder.writeFile(QStringLiteral("produtos/lote.txt"), file);
    importProducts();

    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")), QStringLiteral("8"));
    // Each refused line is quoted without its line break, in the order of the file, and each entry
    // ends in CR LF.
    const QByteArray expected = "Erro Processar Produto Linha: " + refused[0] +
                                " Erro: -->CONSTRAINT `sem_recusa` failed for `banco`.`produtos`\r\n"
                                "Erro Processar Produto Linha: " +
                                refused[1] +
                                " Erro: -->CONSTRAINT `sem_recusa` failed for `banco`.`produtos`\r\n";
    EXPECT_EQ(folder.readFile(QStringLiteral("produtos/erros/lote.txt")), expected);
    EXPECT_TRUE(exists(QStringLiteral("produtos/processado/lote.txt")));
    EXPECT_FALSE(exists(QStringLiteral("produtos/lote.txt")));
    EXPECT_EQ(ui.messages, QStringList({"erro Inserção  Produto"})) << "one box per file, the rest logged";
    // No error is left in the list once the file is done, so these two cannot turn up again with
    // the next file.
    EXPECT_TRUE(produtos->run().ListaErros().isEmpty());
}

// Only a last field of exactly * deletes. Any other value, a blank before the star or two stars
// included, inserts the product or updates the row with the same reference.
TEST_F(ProductImportTest, linesInsertUpdateAndDelete_asTheirLastFieldSays)
{
    folder.writeFile(QStringLiteral("produtos/a.txt"),
                     productLine("R1", "Primeiro", "", "1001", "123") + "\n" + // insert
                         productLine("R2", "Segundo", "", "1002", "1234567890123") + "\n" +
                         productLine("R3", "Terceiro", "", "1003", "") + "\n" +
                         productLine("R1", "Primeiro novo", "", "9999", "5", "31/02/2010") + "\n" + // update
                         productLine("R2", "x", "*") + "\n" +                                       // delete
                         productLine("R3", "Blank star", " *", "1001", "") + "\n" + // not a deletion
                         productLine("R4", "Double star", "**") + "\n" +            // not a deletion
                         productLine("NADA", "x", "*") + "\n");                     // unknown: silent
    importProducts();

    // CODIGO is set on insertion only: R1 comes again with 9999 and keeps 1001, R3 comes again
    // with 1001 and keeps 1003. CODIGO_FABRICA is filled with zeros on the left to 13 characters,
    // so 5 becomes 0000000000005 and an empty one thirteen zeros. 31/02/2010 is no date, so the
    // update of R1 leaves 2010-03-14 in place.
    EXPECT_EQ(
        column(QStringLiteral("SELECT CONCAT_WS('|', CODIGO_REFERENCIA, CODIGO, DESCRICAO, CODIGO_FABRICA, "
                              "DATE(DATA_ULT_SAIDA)) FROM banco.produtos ORDER BY CODIGO_REFERENCIA")),
        QStringList({"R1|1001|Primeiro novo|0000000000005|2010-03-14",
                     "R3|1003|Blank star|0000000000000|2010-03-14",
                     "R4|1001|Double star|0000000000789|2010-03-14"}));
    EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join(u" | ").toStdString();
    EXPECT_FALSE(exists(QStringLiteral("produtos/erros/a.txt")));

    // A second file: an empty date leaves the stored one, 13 characters stay as they are.
    folder.writeFile(QStringLiteral("produtos/b.txt"),
                     productLine("R1", "Sem data", "", "1", "1234567890123", "") + "\n");
    importProducts();
    EXPECT_EQ(
        sql(QStringLiteral("SELECT CONCAT_WS('|', DESCRICAO, CODIGO_FABRICA, DATE(DATA_ULT_SAIDA)) FROM "
                           "banco.produtos WHERE CODIGO_REFERENCIA = 'R1'")),
        QStringLiteral("Sem data|1234567890123|2010-03-14"));
}

// The server finds ref1 when asked for REF1, and CAFÉ when asked for CAFE. The import must notice
// that the key it got back is not exactly the line's, and then neither update that row nor insert
// a second one.
TEST_F(ProductImportTest, aStoredKeyDifferingInCaseOrAccentOnly_isLeftAlone_loggedAndNotCountedAsApplied)
{
    TestServer::exec(
        QStringLiteral("INSERT INTO banco.produtos (CODIGO_REFERENCIA, DESCRICAO) VALUES ('ref1', 'antigo'), "
                       "('CAFÉ', 'antigo')"));
    folder.writeFile(QStringLiteral("produtos/a.txt"), productLine("REF1", "novo") + "\r\n" +
                                                           productLine("CAFE", "novo") + "\r\n" +
                                                           productLine("OUTRA", "nova") + "\r\n");
    prjtray::Log::open(folder.file(QStringLiteral("prjTray.log")), false);
    importProducts();
    prjtray::Log::close();
    // In the order of insertion: the two old rows untouched, then the only line that was applied.
    EXPECT_EQ(column(QStringLiteral("SELECT DESCRICAO FROM banco.produtos ORDER BY ID_PRODUTO")),
              QStringList({"antigo", "antigo", "nova"}));
    EXPECT_FALSE(exists(QStringLiteral("produtos/erros/a.txt")));
    const QByteArray log = folder.readFile(QStringLiteral("prjTray.log"));
    // Lines left aside have a count of their own: 3 lines are 1 applied, 0 with an error and 2
    // left aside.
    EXPECT_TRUE(log.contains("a.txt: 3 linhas, 1 aplicadas, 0 com erro, 2 deixadas de lado"))
        << log.toStdString();
    EXPECT_EQ(log.count("Linha deixada de lado"), 2);
}

TEST_F(ProductImportTest, aReferenceLongerThanItsColumn_findsItsOwnRowAgain)
{
    // The reference has 28 characters and the column keeps the first 20, REFERENCIA-COM-MAIS-. The
    // look-up has to use the shortened key too: with the full one the second line would insert
    // another row, and the deletion below would find nothing.
    const QByteArray longRef = "REFERENCIA-COM-MAIS-DE-VINTE";
    folder.writeFile(QStringLiteral("produtos/a.txt"),
                     productLine(longRef, "um") + "\n" + productLine(longRef, "dois") + "\n");
    importProducts();
    EXPECT_EQ(column(QStringLiteral("SELECT CONCAT(CODIGO_REFERENCIA, '|', DESCRICAO) FROM banco.produtos")),
              QStringList({"REFERENCIA-COM-MAIS-|dois"}));
    folder.writeFile(QStringLiteral("produtos/b.txt"), productLine(longRef, "x", "*") + "\n");
    importProducts();
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")), QStringLiteral("0"));
}

TEST_F(ProductImportTest, windows1252Text_arrivesAsItsCharacters_andFailingLinesComeBackByteForByte)
{
    // The constraint is on UNIDADE here, which leaves the description of the refused line free for
    // the bytes under test.
    TestServer::exec(
        QStringLiteral("ALTER TABLE banco.produtos ADD CONSTRAINT sem_recusa CHECK (UNIDADE <> 'XX')"));
    const QByteArray good = "1;Caf\xe9 S\xe3o Jo\xe3o;T18;1;1;1;1;UN;;001;N;R\xc7;N;;;;;;";
    // Windows-1252 assigns no character to the byte 81, so a line decoded and encoded again might
    // not come back the same. The error file must repeat the bytes as they were read.
    const QByteArray bad = "2;Concei\xe7\xe3o \x80 \x81;T18;1;1;1;1;XX;;001;N;R2;N;;;;;;";
    folder.writeFile(QStringLiteral("produtos/acentos.txt"), good + "\r\n" + bad + "\r\n");
    importProducts();
    EXPECT_EQ(sql(QStringLiteral("SELECT CONCAT(DESCRICAO, '|', CODIGO_REFERENCIA) FROM banco.produtos")),
              QStringLiteral("Café São João|RÇ"));
    const QByteArray errors = folder.readFile(QStringLiteral("produtos/erros/acentos.txt"));
    EXPECT_TRUE(errors.startsWith("Erro Processar Produto Linha: " + bad + " Erro: -->"))
        << errors.toStdString();
}

TEST_F(ProductImportTest, deletionRefused_writesTheDeletionPrefix_andShowsItsMessage)
{
    TestServer::exec(QStringLiteral("INSERT INTO banco.produtos (CODIGO_REFERENCIA) VALUES ('R1')"));
    // The trigger makes each DELETE fail with a text of its own, which must come out as the end of
    // the error line.
    TestServer::exec(
        QStringLiteral("CREATE TRIGGER banco.nao_apaga BEFORE DELETE ON banco.produtos FOR EACH ROW "
                       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'produto protegido'"));
    const QByteArray line = productLine("R1", "x", "*");
    folder.writeFile(QStringLiteral("produtos/a.txt"), line + "\n" + line + "\n");
    importProducts();
    // The prefix is in Windows-1252, like the line quoted after it, so the file keeps to one
    // encoding. Both refusals are written, though only one message is shown for the file.
    EXPECT_EQ(
        folder.readFile(QStringLiteral("produtos/erros/a.txt")),
        QByteArray("Erro Processar Produto Linha (Exclus\xe3o): " + line + " Erro: -->produto protegido\r\n")
            .repeated(2));
    EXPECT_EQ(ui.messages, QStringList({"Não Conseguiu Deleção Produto"}));
}

// A missing column is a fault of the table, not of a line. It has to stop the run with an
// exception before the first line; treated line by line, it would put the whole lot into erros and
// the file into processado.
TEST_F(ProductImportTest, aTableWithoutADeclaredField_failsTheRunBeforeAnyLine_andTheFileWaits)
{
    TestServer::exec(QStringLiteral("ALTER TABLE banco.produtos DROP COLUMN FORNECEDOR"));
    folder.writeFile(QStringLiteral("produtos/lote.txt"), productLine("REF1") + "\r\n" + productLine("REF2"));
    // This call only lists the folder; the file is taken up by the call after it, which is where
    // the exception is expected.
    produtos->ProcessaProdutos(); // listed
    try {
        produtos->ProcessaProdutos();
        // Reached only if no exception came, which would otherwise pass unnoticed.
        ADD_FAILURE() << "the run went on";
    } catch (const prjtray::DbError &e) {
        EXPECT_STREQ(e.what(), "TabProduto: Field 'FORNECEDOR' not found");
    }
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")), QStringLiteral("0"));
    EXPECT_TRUE(exists(QStringLiteral("produtos/lote.txt")));
    EXPECT_FALSE(exists(QStringLiteral("produtos/erros/lote.txt")));

    TestServer::exec(QStringLiteral("ALTER TABLE banco.produtos ADD COLUMN FORNECEDOR varchar(10)"));
    // The same import object goes on after the exception, and one call is enough to import the
    // file.
    produtos->ProcessaProdutos(); // the next pass
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")), QStringLiteral("2"));
    EXPECT_TRUE(exists(QStringLiteral("produtos/processado/lote.txt")));
}

TEST_F(ProductImportTest, linesAreCommittedInBatches_eachKeepingItsOwnResult)
{
    TestServer::exec(QStringLiteral(
        "ALTER TABLE banco.produtos ADD CONSTRAINT sem_recusa CHECK (DESCRICAO <> 'RECUSAR')"));
    QByteArray file;
    for (int i = 1; i <= 1200; ++i)
        file += productLine("L" + QByteArray::number(i), i == 600 ? "RECUSAR" : "Produto") + "\r\n";
    folder.writeFile(QStringLiteral("produtos/grande.txt"), file);
    // Database tests run one at a time: the server's log writes, one a commit, are this import's.
    const auto commits = [] {
        // The counter belongs to the whole server and only grows, so the test uses the difference
        // between two readings, the first taken after the set-up. It follows the commits only
        // roughly, hence a range below and not an exact number.
        return TestServer::scalar(
                   QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                  "WHERE VARIABLE_NAME = 'INNODB_LOG_WRITES'"))
            .toLongLong();
    };
    const qint64 before = commits();
    importProducts();
    const qint64 committed = commits() - before;

    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")), QStringLiteral("1199"))
        << "the refused line is undone alone, the rest of its batch stays";
    EXPECT_EQ(folder.readFile(QStringLiteral("produtos/erros/grande.txt")).count("\r\n"), 1);
    // 1200 lines in batches of 500 need three transactions: 500, 500 and 200. A commit for each
    // line would give about 1200, far above the upper limit.
    EXPECT_GE(committed, 3) << "at most 500 lines a transaction";
    EXPECT_LE(committed, 60) << "not a commit a line (nor one a look-up)";
}

// When the server ends a deadlock it rolls back the whole transaction, so lines that had already
// succeeded are lost with it. Counting them as applied, or writing only the failing line to erros,
// would lose data; the file has to stay and be imported again from its first line.
TEST_F(ProductImportTest, aBatchTheServerUndoesInADeadlock_leavesTheFileToBeImportedWhole)
{
    TestServer::exec(QStringLiteral(
        "INSERT INTO banco.produtos (CODIGO_REFERENCIA, DESCRICAO) VALUES ('A', 'velho'), ('B', 'velho')"));
    TestServer::exec(QStringLiteral("CREATE TABLE banco.peso (n INT) ENGINE=InnoDB"));
    // Updating these 2000 rows makes the other transaction much the larger one. InnoDB prefers to
    // undo the transaction that changed fewer rows, so the choice falls on the import. The
    // sequence table seq_1_to_2000 supplies the numbers without being created.
    TestServer::exec(QStringLiteral("INSERT INTO banco.peso SELECT seq FROM seq_1_to_2000"));
    folder.writeFile(QStringLiteral("produtos/lote.txt"),
                     productLine("A", "novo") + "\r\n" + productLine("B", "novo") + "\r\n");

    // Another program: a large transaction holding B, which then asks for A once the import waits
    // for B. The server undoes the smaller of the two: the import's batch, line A included.
    std::atomic<bool> holding{false};
    std::thread other([&holding] {
        {
            // A QSqlDatabase connection may be used only in the thread that created it, so this
            // one is opened inside the thread, under a name of its own.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("outro"));
            db.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + TestServer::socket());
            db.setUserName(QStringLiteral("root"));
            db.setPassword(TestServer::rootPassword());
            db.setDatabaseName(QStringLiteral("banco"));
            if (db.open()) {
                QSqlQuery q(db);
                q.exec(QStringLiteral("BEGIN"));
                q.exec(QStringLiteral("UPDATE peso SET n = n + 1"));
                q.exec(
                    QStringLiteral("UPDATE produtos SET DESCRICAO = 'outro' WHERE CODIGO_REFERENCIA = 'B'"));
                // Set only once the row B is locked. The main thread waits for it before
                // importing; an earlier start could let the import finish without meeting the
                // lock.
                holding = true;
                QSqlQuery waits(db);
                // At most 1000 looks with 5 ms between them, about five seconds, so the thread
                // does not wait forever if the update is never seen.
                for (int i = 0; i < 1000; ++i) {
                    // The import's update, seen running: waiting for B (or, a moment earlier, done with A).
                    waits.exec(
                        QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                       "WHERE ID <> CONNECTION_ID() AND INFO LIKE 'UPDATE `produtos`%'"));
                    if (waits.next() && waits.value(0).toInt() > 0) break;
                    QThread::msleep(5);
                }
                // Closes the circle: the import holds A and waits for B, while this transaction
                // holds B and waits for A.
                q.exec(
                    QStringLiteral("UPDATE produtos SET DESCRICAO = 'outro' WHERE CODIGO_REFERENCIA = 'A'"));
                // Nothing of the other program remains, so the descriptions checked below can come
                // only from the set-up or from the import.
                q.exec(QStringLiteral("ROLLBACK"));
            }
        }
        // The connection may be removed only when no QSqlDatabase or QSqlQuery uses it any more,
        // which is why they live in the inner block that ends just above.
        QSqlDatabase::removeDatabase(QStringLiteral("outro"));
    });
    while (!holding) QThread::msleep(5);
    importProducts();
    other.join();

    EXPECT_TRUE(exists(QStringLiteral("produtos/lote.txt"))) << "the undone lines do not count as applied";
    EXPECT_FALSE(exists(QStringLiteral("produtos/erros/lote.txt")));
    // The update of A had gone through before the deadlock; the old value shows that it was undone
    // together with B.
    EXPECT_EQ(sql(QStringLiteral("SELECT DESCRICAO FROM banco.produtos WHERE CODIGO_REFERENCIA = 'A'")),
              QStringLiteral("velho"));

    produtos->ProcessaProdutos(); // the next pass takes the file again, whole
    EXPECT_TRUE(exists(QStringLiteral("produtos/processado/lote.txt")));
    EXPECT_EQ(sql(QStringLiteral("SELECT GROUP_CONCAT(DESCRICAO) FROM banco.produtos")),
              QStringLiteral("novo,novo"));
}

TEST_F(ProductImportTest, eachLineFindsTheTableAsTheLinesBeforeItInItsBatchLeftIt)
{
    TestServer::exec(QStringLiteral(
        "ALTER TABLE banco.produtos ADD CONSTRAINT sem_recusa CHECK (DESCRICAO <> 'RECUSAR')"));
    // Lines that depend on what the lines before them wrote, in the same transaction: their keys
    // the same, or the same for the server only (case, blanks, accents). Under the server's usual
    // mode, then with backslashes taken as text (a key written into a statement's text would
    // break there).
    for (const char *name : {"a", "b"}) {
        // The suffix gives each round its own keys, so the rows left by round a are not found by
        // the lines of round b.
        const QByteArray suffix(name);
        if (suffix == "b") {
            // The mode belongs to the session, so it has to be set on the module's own connection;
            // set through TestServer it would not reach the import.
            QSqlQuery mode(module->Conexao());
            ASSERT_TRUE(mode.exec(
                QStringLiteral("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')")));
        }
        // A key with a quote and a backslash, which would upset a statement's text, and with % and
        // _, which are wildcards to LIKE.
        const QByteArray quoted = "O'Br\\ien\"%_" + suffix;
        TestServer::exec(
            QStringLiteral(
                "INSERT INTO banco.produtos (CODIGO_REFERENCIA, DESCRICAO) VALUES ('APAGAR%1', 'velho')")
                .arg(QString::fromLatin1(suffix)));
        // Most keys come twice, and the second line shows what the first one left. K1 is inserted
        // and then updated, APAGAR is deleted and then inserted anew, and K2 is refused and then
        // inserted, so the refusal must leave neither a row nor a belief that there is one. The
        // second K4, with blanks, and cafe match an existing row for the server but not exactly,
        // and are left alone.
        const QList<QByteArray> lines = {
            productLine("K1" + suffix, "Primeiro"),
            productLine("k1" + suffix, "caixa"), // found, not exact: left alone
            productLine("K1" + suffix, "Segundo"),
            productLine("APAGAR" + suffix, "x", "*"),
            productLine("APAGAR" + suffix, "de novo"),
            productLine(quoted, "com aspas"),
            productLine(quoted, "aspas de novo"),
            productLine("K2" + suffix, "RECUSAR"),
            productLine("K2" + suffix, "depois da recusa"),
            productLine("K3" + suffix, QByteArray("nul\0byte", 8)),
            productLine("K3" + suffix, "sem nul"),
            productLine("K4" + suffix, "sem branco"),
            productLine("K4" + suffix + "  ", "com brancos"), // the same key for the server
            productLine("CAF\xc9" + suffix, "acento"),
            productLine("cafe" + suffix, "sem acento"), // the same key for the server
        };
        folder.writeFile(QStringLiteral("produtos/lote.txt"), lines.join("\r\n") + "\r\n");
        importProducts();

        // The first % stays as the wildcard of LIKE and %1 becomes the suffix, so round a reads
        // LIKE '%a'. APAGAR comes after K1, although its old row was older, because it is a new
        // row with a new ID_PRODUTO.
        EXPECT_EQ(
            column(QStringLiteral("SELECT CONCAT(CODIGO_REFERENCIA, '|', DESCRICAO) FROM banco.produtos "
                                  "WHERE CODIGO_REFERENCIA LIKE '%%1' ORDER BY ID_PRODUTO")
                       .arg(QString::fromLatin1(suffix))),
            QStringList({"K1" + suffix + "|Segundo", "APAGAR" + suffix + "|de novo",
                         QString::fromLatin1(quoted) + "|aspas de novo", "K2" + suffix + "|depois da recusa",
                         "K3" + suffix + "|sem nul", "K4" + suffix + "|sem branco",
                         QStringLiteral("CAFÉ") + suffix + "|acento"}))
            << suffix.constData();
        // Only the RECUSAR line is an error. Neither the lines left alone nor the one with a NUL
        // byte are written to erros.
        EXPECT_EQ(folder.readFile(QStringLiteral("produtos/erros/lote.txt")).count("\r\n"), 1);
        // The next round uses the same file name, so both results are removed to keep its checks
        // from meeting files of this round.
        QFile::remove(folder.file(QStringLiteral("produtos/erros/lote.txt")));
        QFile::remove(folder.file(QStringLiteral("produtos/processado/lote.txt")));
    }
}
