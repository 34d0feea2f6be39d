/*
 * Gives each export test its own world: SetUp() rebuilds the schema, creates the legacy source,
 * adds a user and products, and only then starts the module and the exporter. Tests add sales with
 * addSale(), run pass(), and read the outcome from either database, from ui.messages or from
 * reports. Calling startModule() again replaces module and exporter but keeps both databases, as a
 * restart of the program would.
 */
#pragma once
// A data module on a fresh `banco`, the legacy SQLite source behind MIRSOL, and the export
// with its reports recorded; helpers that write sales as the point-of-sale system does.

#include "DataModule.h"
#include "LegacyFixture.h"
#include "ProgramFolder.h"
#include "RecorderUi.h"
#include "SalesExport.h"
#include "TestServer.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <gtest/gtest.h>
#include <memory>

// A test names only the fields it changes, in declaration order as designated initializers
// require. Amounts are text with a decimal comma. The defaults agree with the values fixed in
// addSale(): 31,50 less a discount of 1,50 is 30,00, paid as 10,00 and 20,00. Changing one field
// doesn't adjust the others.
struct SaleRow {
    QString code = QStringLiteral("CX01000001");
    QString received = QStringLiteral("30,00");
    QString emission = QStringLiteral("2010-03-14 00:00:00"); // empty: NULL
    // Also bound as NULL when empty.
    QString saleTime = QStringLiteral("2010-03-14 10:20:30");
    QString clientCode = QStringLiteral("000123");
    QString clientName = QStringLiteral("joão silva");
    QString paymentType = QStringLiteral("dinheiro");
    QString discount = QStringLiteral("1,50");
    QString receivableClient = QStringLiteral("000777"); // empty: no receivable
    // SetUp() creates products 1 to 5, so a sale with more items would refer to products that
    // don't exist.
    int items = 3;
    QStringList payments = {QStringLiteral("10,00"), QStringLiteral("20,00")};
    int cancelled = 0;
};

class ExportFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp() also skips the test body, so no test runs with the pointers still
        // null.
        if (!testsupport::TestServer::available()) GTEST_SKIP() << "no private server (run through ctest)";
        testsupport::TestServer::pointClientsAtServer();
        testsupport::TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
        legacy = std::make_unique<testsupport::LegacyFixture>();
        // addSale() gives every sale to user 1, and CX01 is also the start of the default sale
        // code.
        exec(QStringLiteral(
            "INSERT INTO banco.usuarios (ID_USUARIO, NOME, CODIGOSISTEMA) VALUES (1, 'Maria', 'CX01')"));
        // seq_1_to_5 is a table of MariaDB's sequence engine. Row 3, for example, becomes product
        // 3 with reference REF3, price 3,50 and stock 7.
        exec(QStringLiteral(
            "INSERT INTO banco.produtos (ID_PRODUTO, CODIGO_REFERENCIA, SIT_TRIBUTARIA, VALOR_VENDA, "
            "ESTOQUE_ATUAL) SELECT seq, CONCAT('REF', seq), 'T18', CONCAT(seq, ',50'), '7' FROM seq_1_to_5"));
        startModule(QStringLiteral("banco"));
    }

    void startModule(const QString &database, const QString &user = QStringLiteral("root"),
                     const QString &password = QString())
    {
        // The exporter was built on *module, so it goes first. The old module is also destroyed
        // before the new one is created; plain assignment would have both alive for a moment.
        exporter.reset();
        module.reset();
        module = folder.startDataModule(ui, database, user, password);
        // On failure this returns only from startModule(), leaving exporter null. During SetUp()
        // GoogleTest then skips the body, but a test that calls it again carries on.
        ASSERT_TRUE(module->conexaoOpen()) << ui.messages.join(u" | ").toStdString();
        // Both callbacks capture the fixture and look up now and onReport when called, so a test
        // can change either one after the exporter exists.
        exporter = std::make_unique<prjtray::SalesExport>(
            *module, ui,
            [this](const QString &line) {
                // Stored before onReport runs, so the handler already finds this line in reports.
                reports << line;
                if (onReport) onReport(line);
            },
            [this] { return now; });
    }

    // Inserts the sale with its items, receivable and payments, and returns the new ID_VENDA.
    // Failures throw, because ASSERT can't be used in a function that returns a value; GoogleTest
    // reports the exception as a test failure.
    int addSale(const SaleRow &s)
    {
        QSqlQuery q(testsupport::TestServer::admin());
        q.prepare(QStringLiteral(
            "INSERT INTO banco.vendas (CODIGO_VENDA, TIPO_PAGAMENTO, DT_EMISSAO, VALOR_VENDA, "
            "VALOR_DESCONTO, "
            "VALOR_ACRESCIMO, TOTAL_VENDA, RECEBIDO, DATA_HORA, CUPOM_CANCELADO, NOMECLIENTE, CODIGOCLIENTE, "
            "ID_USUARIO) VALUES (?, ?, ?, '31,50', ?, '0,00', '30,00', ?, ?, ?, ?, ?, 1)"));
        // Must follow the order of the nine placeholders, where the client's name comes before the
        // code.
        for (const QVariant &v :
             {QVariant(s.code), QVariant(s.paymentType),
              s.emission.isEmpty() ? QVariant() : QVariant(s.emission), QVariant(s.discount),
              QVariant(s.received), s.saleTime.isEmpty() ? QVariant() : QVariant(s.saleTime),
              QVariant(s.cancelled), QVariant(s.clientName), QVariant(s.clientCode)})
            q.addBindValue(v);
        if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
        const int id = q.lastInsertId().toInt();
        // Item 3 is product 3, quantity 2, total 3,00. Item totals don't add up to the sale's: the
        // three default items make 6,00, not 30,00.
        for (int i = 1; i <= s.items; ++i)
            exec(QStringLiteral(
                     "INSERT INTO banco.vendas_itens (ID_VENDA, ID_PRODUTO, DESCR_PRODUTO, QTD_VENDIDA, "
                     "TOTAL_ITEM) VALUES (%1, %2, 'Item %2', '2', '%2,00')")
                     .arg(id)
                     .arg(i));
        if (!s.receivableClient.isEmpty())
            exec(QStringLiteral("INSERT INTO banco.ctareceb (ID_VENDA, CODIGO_CLIENTE) VALUES (%1, '%2')")
                     .arg(id)
                     .arg(s.receivableClient));
        // Payments are tied to the sale's code, not its ID, so two sales left with the default
        // code would share them.
        for (const QString &p : s.payments)
            exec(QStringLiteral(
                     "INSERT INTO banco.entrada_saida (TIPO_PAGAMENTO, COD_VENDA, VALOR, TIPO_MOVIMENTO) "
                     "VALUES ('Dinheiro', '%1', '%2', 'ENTRADA')")
                     .arg(s.code, p));
        return id;
    }

    void exec(const QString &sql) { testsupport::TestServer::exec(sql); }
    QString sql(const QString &query) { return testsupport::TestServer::scalar(query); }
    // Returns each row as its cells joined by "|", in query order. NULL and empty text both come
    // out as nothing between the bars.
    QStringList legacyRows(const QString &query)
    {
        QSqlQuery q(legacy->direct());
        if (!q.exec(query)) throw std::runtime_error(q.lastError().text().toStdString());
        QStringList rows;
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < q.record().count(); ++i) cells << q.value(i).toString();
            rows << cells.join(u'|');
        }
        return rows;
    }
    void legacyExec(const QString &statement)
    {
        QSqlQuery q(legacy->direct());
        if (!q.exec(statement)) throw std::runtime_error(q.lastError().text().toStdString());
    }
    // A trigger of the legacy source that refuses the rows matching `condition` (SQL on NEW or
    // OLD; empty: every row) with `message`, in the source's own dialect.
    void refuseRows(const QString &name, const QString &event, const QString &table, const QString &condition,
                    const QString &message)
    {
        // SQLite takes the condition as a WHEN clause, which can be left out; the other dialect
        // tests it in an IF, which needs something to test, hence TRUE. The message goes between
        // single quotes unescaped, so it can't contain one.
        if (legacy->isSqlite())
            legacyExec(
                QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON %3 %4 BEGIN SELECT RAISE(ABORT, '%5'); END")
                    .arg(name, event, table,
                         condition.isEmpty() ? QString() : QStringLiteral("WHEN ") + condition, message));
        else
            legacyExec(
                QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON %3 FOR EACH ROW BEGIN IF %4 THEN SIGNAL "
                               "SQLSTATE '45000' SET MESSAGE_TEXT = '%5'; END IF; END")
                    .arg(name, event, table, condition.isEmpty() ? QStringLiteral("TRUE") : condition,
                         message));
    }
    QString exported(int id)
    {
        return sql(QStringLiteral("SELECT EXPORTADO FROM banco.vendas WHERE ID_VENDA = %1").arg(id));
    }
    QString counter()
    {
        return sql(QStringLiteral("SELECT MST_PROX FROM banco.acadmest WHERE MST_CADS = 'CTR'"));
    }

    // One round of the export: the sales first, then the stock. It needs the exporter that
    // startModule() creates.
    void pass()
    {
        exporter->ProcessarVendas();
        exporter->AtualizaEstoque();
    }

    // Members are destroyed in reverse order, so exporter goes before module, and both before the
    // legacy source, ui and folder they were started with.
    testsupport::ProgramFolder folder;
    testsupport::RecorderUi ui;
    std::unique_ptr<testsupport::LegacyFixture> legacy;
    std::unique_ptr<prjtray::DataModule> module;
    std::unique_ptr<prjtray::SalesExport> exporter;
    QStringList reports;
    std::function<void(const QString &)> onReport; // called as each report is made
    // Stands still at the moment the fixture was made; time passes for the exporter only when a
    // test changes it.
    QDateTime now = QDateTime::currentDateTimeUtc();
};
