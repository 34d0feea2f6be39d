/*
 * Writes and reads rows through an open DataModule and looks at the result in the database itself,
 * using TestServer's own queries. The checks cover how values are fitted to their columns, how a
 * refused row is reported and whether a query notices a missing field. Each test starts from a
 * freshly made banco schema, which is why the queries can count rows or select without a WHERE.
 */
#include "DataModule.h"
#include "DbError.h"
#include "ProgramFolder.h"
#include "RecorderUi.h"
#include "TestServer.h"

#include <QSqlRecord>
#include <gtest/gtest.h>

using namespace prjtray;
using namespace testsupport;

namespace {

class Datasets : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestServer::available()) GTEST_SKIP() << "no private server (run through ctest)";
        TestServer::pointClientsAtServer();
        TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
        module = folder.startDataModule(ui);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use module
        // without checking it or the connection.
        ASSERT_TRUE(module->conexaoOpen()) << ui.messages.join(u" | ").toStdString();
    }

    ProgramFolder folder;
    RecorderUi ui;
    // Declared last so that it is destroyed first, while the folder and the recorder it was
    // started with still exist.
    std::unique_ptr<DataModule> module;
};

} // namespace

TEST_F(Datasets, textLongerThanItsField_isStoredCut_andEmptyTextIsNotNull)
{
    // CODIGO goes in with ten characters and is stored with six, 123456; NOME is cut from 60 to
    // 50. The 5000 characters of OBSERVACOES fit and must stay whole, so the cut follows each
    // field's own size.
    module->TabCliente().insert({
        {QStringLiteral("CODIGO"), QStringLiteral("1234567890")},
        {QStringLiteral("NOME"), QString(60, u'N')},
        {QStringLiteral("FANTASIA"), QStringLiteral("")},
        {QStringLiteral("CNPJ"), QString()},
        {QStringLiteral("OBSERVACOES"), QString(5000, u'o')},
    });
    EXPECT_EQ(TestServer::scalar(QStringLiteral("SELECT CODIGO FROM banco.clientes")),
              QStringLiteral("123456"));
    // LENGTH counts bytes, which equals characters here only because the text is plain ASCII.
    EXPECT_EQ(TestServer::scalar(QStringLiteral("SELECT LENGTH(NOME) FROM banco.clientes")),
              QStringLiteral("50"));
    EXPECT_EQ(TestServer::scalar(QStringLiteral("SELECT LENGTH(OBSERVACOES) FROM banco.clientes")),
              QStringLiteral("5000"));
    // FANTASIA was given as an empty string and CNPJ as a null QString; both must be stored as
    // empty text, not NULL.
    EXPECT_EQ(TestServer::scalar(
                  QStringLiteral("SELECT COUNT(*) FROM banco.clientes WHERE FANTASIA = '' AND CNPJ = ''")),
              QStringLiteral("1"));
    EXPECT_EQ(
        TestServer::scalar(QStringLiteral("SELECT COUNT(*) FROM banco.clientes WHERE TIPO_PESSOA IS NULL")),
        QStringLiteral("1"))
        << "a field left out is not written";

    // The database assigns the id, so it is read back before the row can be updated.
    const QString id = TestServer::scalar(QStringLiteral("SELECT ID_CLIENTE FROM banco.clientes"));
    module->TabCliente().update(id.toLongLong(), {{QStringLiteral("NOME"), QStringLiteral("Jo\u00e3o")}});
    EXPECT_EQ(TestServer::scalar(QStringLiteral("SELECT NOME FROM banco.clientes")),
              QStringLiteral("Jo\u00e3o"));
}

TEST_F(Datasets, refusedRow_throwsTheDatabasesOwnMessage)
{
    try {
        module->TabCliente().insert({{QStringLiteral("NOME"), QStringLiteral("sem código")}});
        ADD_FAILURE() << "no error";
    } catch (const DbError &e) {
        // An exact comparison, so a prefix from the driver or from the program would fail it.
        EXPECT_STREQ(e.what(), "Field 'CODIGO' doesn't have a default value");
    }
    // The next row goes in as if the refused one had not been there.
    module->TabCliente().insert({{QStringLiteral("CODIGO"), QStringLiteral("1")}});
    // A count of 1 shows both that the refused row left nothing behind and that the connection
    // still works after the error.
    EXPECT_EQ(TestServer::scalar(QStringLiteral("SELECT COUNT(*) FROM banco.clientes")), QStringLiteral("1"));
}

TEST_F(Datasets, itemsOfASale_openWithAllDeclaredFields_andFailWhenTheViewLacksOne)
{
    TestServer::exec(
        QStringLiteral("INSERT INTO banco.vendas (ID_VENDA, CODIGO_VENDA) VALUES (1, 'CX0100001')"));
    TestServer::exec(
        QStringLiteral("INSERT INTO banco.vendas_itens (ID_VENDA, DESCR_PRODUTO) VALUES (1, 'a'), (1, 'b')"));
    const QList<QSqlRecord> rows = module->qrySelecionaItensVenda(1);
    ASSERT_EQ(rows.size(), 2);
    // The record carries the full set of declared fields, not just the two columns filled above.
    EXPECT_EQ(rows[0].count(), 48);
    EXPECT_EQ(rows[1].value(QStringLiteral("VENDASITENS_DESCR_PRODUTO")).toString(), QStringLiteral("b"));

    // Replaces the view with one that keeps just two columns, so the same call that returned two
    // rows must now fail.
    TestServer::exec(
        QStringLiteral("CREATE OR REPLACE VIEW banco.vendas_tef AS SELECT ID_VENDA AS VENDAS_ID_VENDA, "
                       "CODIGO_VENDA AS VENDAS_CODIGO_VENDA FROM banco.vendas"));
    try {
        module->qrySelecionaItensVenda(1);
        ADD_FAILURE() << "no error";
    } catch (const DbError &e) {
        // Here the message does carry a prefix, the name of the query, followed by a field the
        // narrowed view no longer has.
        EXPECT_STREQ(e.what(), "qrySelecionaItensVenda: Field 'VENDAS_NATUREZA_OPERACAO' not found");
    }
}
