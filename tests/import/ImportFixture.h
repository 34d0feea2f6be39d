#pragma once
// A program folder with the six import folders, a data module connected to a fresh `banco`,
// and both importers, as a pass runs them.

#include "ClientImport.h"
#include "DataModule.h"
#include "ProductImport.h"
#include "ProgramFolder.h"
#include "RecorderUi.h"
#include "TestServer.h"

#include <QDir>
#include <gtest/gtest.h>
#include <memory>

class ImportFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::TestServer::available()) GTEST_SKIP() << "no private server (run through ctest)";
        testsupport::TestServer::pointClientsAtServer();
        testsupport::TestServer::recreateSchema(QStringLiteral("banco"), QStringLiteral("banco"));
        folder.makeImportFolders();
        module = folder.startDataModule(ui);
        ASSERT_TRUE(module->conexaoOpen()) << ui.messages.join(u" | ").toStdString();
        const auto clock = [this] { return now.isValid() ? now : QDateTime::currentDateTimeUtc(); };
        produtos = std::make_unique<prjtray::ProductImport>(*module, ui, clock);
        clientes = std::make_unique<prjtray::ClientImport>(*module, ui, clock);
    }

    // A file is taken once it has not changed since the previous pass: two passes import it.
    void importProducts()
    {
        produtos->ProcessaProdutos();
        produtos->ProcessaProdutos();
    }
    void importClients()
    {
        clientes->ProcessaClientes();
        clientes->ProcessaClientes();
    }

    QString sql(const QString &query) { return testsupport::TestServer::scalar(query); }
    QStringList column(const QString &query) { return testsupport::TestServer::column(query); }
    bool exists(const QString &name) const { return QFile::exists(folder.file(name)); }

    testsupport::ProgramFolder folder;
    testsupport::RecorderUi ui;
    std::unique_ptr<prjtray::DataModule> module;
    std::unique_ptr<prjtray::ProductImport> produtos;
    std::unique_ptr<prjtray::ClientImport> clientes;
    QDateTime now; // the importers' clock; invalid: the wall clock
};

// A product line: field 12 the reference, the others filled with plausible values.
inline QByteArray productLine(const QByteArray &ref, const QByteArray &description = "Produto",
                              const QByteArray &deletion = "", const QByteArray &code = "1001",
                              const QByteArray &factory = "789", const QByteArray &date = "14/03/2010")
{
    return code + ";" + description + ";T18;18,00;5;9,90;" + factory + ";UN;" + date + ";001;N;" + ref +
           ";N;C1;C2;S;CC1;" + deletion + ";";
}
