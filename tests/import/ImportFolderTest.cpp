#include "FileOps.h"
#include "ImportFixture.h"
#include "Log.h"

#include <QFile>
#include <QProcess>

#include <cstdio>
#include <unistd.h>

using testsupport::TestServer;

class ImportFolders : public ImportFixture {
protected:
    void dropProduct(const QString &name, const QByteArray &ref, const QByteArray &description = "Produto")
    {
        folder.writeFile(QStringLiteral("produtos/") + name, productLine(ref, description) + "\r\n");
    }
    QString productIds()
    {
        return column(QStringLiteral("SELECT CODIGO_REFERENCIA FROM banco.produtos ORDER BY ID_PRODUTO"))
            .join(u',');
    }
};

TEST_F(ImportFolders, filesAreAppliedInTheOrderOfTheirUpperCasedNames)
{
    dropProduct(QStringLiteral("LOTE_C"), "C");
    dropProduct(QStringLiteral("lote_a"), "A");
    dropProduct(QStringLiteral("Lote_B"), "B");
    dropProduct(QStringLiteral(".oculto"), "H");
    importProducts();
    EXPECT_EQ(productIds(), QStringLiteral("H,A,B,C")) << "the hidden file is imported like any other";
}

TEST_F(ImportFolders, aFileStillGrowing_waitsUntilItStopsChanging)
{
    dropProduct(QStringLiteral("lote"), "R1");
    produtos->ProcessaProdutos(); // seen for the first time
    QFile file(folder.file(QStringLiteral("produtos/lote")));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(productLine("R2") + "\r\n");
    file.close();
    produtos->ProcessaProdutos(); // changed since: not taken
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")), QStringLiteral("0"));
    produtos->ProcessaProdutos(); // still: taken whole
    EXPECT_EQ(productIds(), QStringLiteral("R1,R2"));
}

TEST_F(ImportFolders, symbolicLinksAndSubfolders_areNotFollowed)
{
    folder.writeFile(QStringLiteral("elsewhere.txt"), productLine("SECRET") + "\r\n");
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("elsewhere.txt")),
                            folder.file(QStringLiteral("produtos/link.txt"))));
    folder.writeFile(QStringLiteral("produtos/sub/inner.txt"), productLine("INNER") + "\r\n");
    importProducts();
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")), QStringLiteral("0"));
    EXPECT_TRUE(QFileInfo(folder.file(QStringLiteral("produtos/link.txt"))).isSymLink());
    EXPECT_TRUE(exists(QStringLiteral("produtos/sub/inner.txt")));
}

TEST_F(ImportFolders, disposal_neverReplacesInProcessado_andDeletesWhenTheMoveFails)
{
    folder.writeFile(QStringLiteral("produtos/processado/lote"), "old copy");
    dropProduct(QStringLiteral("lote"), "R1");
    importProducts();
    EXPECT_EQ(productIds(), QStringLiteral("R1"));
    EXPECT_FALSE(exists(QStringLiteral("produtos/lote")));
    EXPECT_EQ(folder.readFile(QStringLiteral("produtos/processado/lote")), QByteArray("old copy"));

    QDir(folder.file(QStringLiteral("produtos/processado"))).removeRecursively();
    dropProduct(QStringLiteral("outro"), "R2");
    importProducts();
    EXPECT_EQ(productIds(), QStringLiteral("R1,R2"));
    EXPECT_FALSE(exists(QStringLiteral("produtos/outro")));
}

TEST_F(ImportFolders, errorFileThatCannotBeWritten_leavesTheFile_andTheOthersGoOn_untilErrosIsBack)
{
    TestServer::exec(QStringLiteral(
        "ALTER TABLE banco.produtos ADD CONSTRAINT sem_recusa CHECK (DESCRICAO <> 'RECUSAR')"));
    QDir(folder.file(QStringLiteral("produtos/erros"))).removeRecursively();
    dropProduct(QStringLiteral("a_falha"), "R1", "RECUSAR");
    dropProduct(QStringLiteral("b_boa"), "R2");
    importProducts();
    EXPECT_TRUE(exists(QStringLiteral("produtos/a_falha")));
    EXPECT_TRUE(exists(QStringLiteral("produtos/processado/b_boa")));
    EXPECT_EQ(productIds(), QStringLiteral("R2"));

    produtos->ProcessaProdutos();
    EXPECT_TRUE(exists(QStringLiteral("produtos/a_falha"))) << "not every second: it waits for a change";

    QDir().mkpath(folder.file(QStringLiteral("produtos/erros")));
    dropProduct(QStringLiteral("a_falha"), "R1", "RECUSAR"); // rewritten: it changed
    importProducts();
    EXPECT_TRUE(exists(QStringLiteral("produtos/processado/a_falha")));
    EXPECT_TRUE(folder.readFile(QStringLiteral("produtos/erros/a_falha"))
                    .startsWith("Erro Processar Produto Linha: "));
}

TEST_F(ImportFolders, serverStopped_filesStay_theProductRunSaysSoOnce_andTheNextPassImportsThem)
{
    dropProduct(QStringLiteral("lote"), "R1");
    folder.writeFile(QStringLiteral("clientes/cli"), "000001;Nome;;;;;;;;;;;PR;1;\r\n");
    produtos->ProcessaProdutos();
    clientes->ProcessaClientes();
    module->closeConexao();
    const QString dir = TestServer::dir();
    ASSERT_EQ(
        QProcess::execute(QStringLiteral(PRJTRAY_SCRIPTS_DIR "/dbserver.sh"), {QStringLiteral("stop"), dir}),
        0);

    produtos->ProcessaProdutos();
    clientes->ProcessaClientes();
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_TRUE(ui.messages[0].startsWith(QStringLiteral("Não Conectou "))) << ui.messages[0].toStdString();
    EXPECT_TRUE(exists(QStringLiteral("produtos/lote")));
    EXPECT_TRUE(exists(QStringLiteral("clientes/cli")));

    ASSERT_EQ(
        QProcess::execute(QStringLiteral(PRJTRAY_SCRIPTS_DIR "/dbserver.sh"), {QStringLiteral("start"), dir}),
        0);
    produtos->ProcessaProdutos();
    clientes->ProcessaClientes();
    EXPECT_EQ(productIds(), QStringLiteral("R1"));
    EXPECT_TRUE(exists(QStringLiteral("clientes/processado/cli")));
    EXPECT_EQ(ui.messages.size(), 1);
}

TEST_F(ImportFolders, oddFileNames_areImportedAndDisposedOf_andLoggedUnderTheirOwnNames)
{
    prjtray::Log::open(folder.file(QStringLiteral("prjTray.log")), false);
    const QByteArray names[] = {"com espa\xE7o e \xFF bytes", "-comeca com tra\xC3\xA7o",
                                "aspas'\";ponto;e;virgula", "lote%1%2.txt"};
    int i = 0;
    for (const QByteArray &name : names) {
        const QByteArray path = prjtray::nativePath(folder.file(QStringLiteral("produtos/"))) + name;
        const QByteArray line = productLine("R" + QByteArray::number(++i)) + "\r\n";
        FILE *f = ::fopen(path.constData(), "wb");
        ASSERT_NE(f, nullptr);
        ::fwrite(line.constData(), 1, size_t(line.size()), f);
        ::fclose(f);
    }
    importProducts();
    prjtray::Log::close();
    EXPECT_EQ(productIds(), QStringLiteral("R2,R3,R1,R4")) << "in the order of their names";
    EXPECT_TRUE(folder.readFile(QStringLiteral("prjTray.log"))
                    .contains("produtos/lote%1%2.txt: 1 linhas, 1 aplicadas, 0 com erro"));
    for (const QByteArray &name : names) {
        const QByteArray moved =
            prjtray::nativePath(folder.file(QStringLiteral("produtos/processado/"))) + name;
        EXPECT_EQ(::access(moved.constData(), F_OK), 0) << name.toStdString();
    }
}
