// A power cut at every durable step of an import file's disposal: its error file written over
// the last one, the file moved into processado on the same disk or on another file system.
// What the disk keeps is each file whole; after the restart the file is imported again if it
// came back, and ends in processado, its lines applied once.
#include "ImportFixture.h"
#include "PowerLossFileSystem.h"

#include <QFile>
#include <QProcess>

#include <functional>
#include <iostream>

using testsupport::FileSystemInUse;
using testsupport::PowerLossFileSystem;
using testsupport::SimulatedCrash;
using testsupport::TestServer;

namespace {

class PowerLossImport : public ImportFixture {
protected:
    void TearDown() override
    {
        if (m_mounted) QProcess::execute(QStringLiteral("umount"), {processadoFolder()});
    }

    QString importFolder() const { return folder.file(QStringLiteral("produtos")); }
    QString processadoFolder() const { return folder.file(QStringLiteral("produtos/processado")); }
    QString errosFolder() const { return folder.file(QStringLiteral("produtos/erros")); }

    bool mountProcessado()
    {
        m_mounted =
            QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=1m"), QStringLiteral("tmpfs"), processadoFolder()}) == 0;
        return m_mounted;
    }

    // A process started on the folders as they are.
    void restart()
    {
        produtos.reset();
        clientes.reset();
        module.reset();
        module = folder.startDataModule(ui);
        ASSERT_TRUE(module->conexaoOpen()) << ui.messages.join(u" | ").toStdString();
        produtos = std::make_unique<prjtray::ProductImport>(*module, ui,
                                                            [] { return QDateTime::currentDateTimeUtc(); });
    }

    // `lote` (one line applied, one refused) imported by passes that the power cut stops at step
    // `crashAt` (0: passes that complete, then the cut); then, after a restart, imported until it
    // is in processado. `errorFile`: what the refused line writes into erros (empty: not known
    // yet, taken from this run). Returns the durable steps of the passes that were cut.
    int importThroughAPowerCut(int crashAt, QStringList &log, QByteArray &errorFile)
    {
        const QByteArray lote = productLine("R1") + "\r\n" + productLine("R2", "RECUSAR") + "\r\n";
        const QByteArray earlierErrors = "Erro Processar Produto Linha: de uma importacao anterior\r\n";
        TestServer::exec(QStringLiteral("DELETE FROM banco.produtos"));
        for (const QString &path : {importFolder(), errosFolder(), processadoFolder()})
            for (const QString &name : QDir(path).entryList(QDir::Files | QDir::Hidden))
                EXPECT_TRUE(QFile::remove(path + u'/' + name));
        folder.writeFile(QStringLiteral("produtos/lote"), lote);
        folder.writeFile(QStringLiteral("produtos/erros/lote"), earlierErrors);
        restart();

        PowerLossFileSystem disk;
        for (const QString &path : {importFolder(), errosFolder(), processadoFolder()}) disk.watch(path);
        disk.arm();
        disk.crashAt(crashAt);
        bool crashed = false;
        try {
            FileSystemInUse use(disk);
            importProducts();
        } catch (const SimulatedCrash &) {
            crashed = true;
            produtos.reset(); // a dead process: its connection goes, its transaction rolls back
            clientes.reset();
            module.reset();
        }
        EXPECT_EQ(crashed, crashAt != 0);
        const int steps = disk.steps();
        log = disk.stepLog();
        disk.powerCut();

        const QByteArray left = folder.readFile(QStringLiteral("produtos/lote"));
        const QByteArray moved = folder.readFile(QStringLiteral("produtos/processado/lote"));
        EXPECT_TRUE(exists(QStringLiteral("produtos/lote")) ||
                    exists(QStringLiteral("produtos/processado/lote")))
            << "the import file is gone from both folders";
        EXPECT_TRUE(!exists(QStringLiteral("produtos/lote")) || left == lote)
            << "half a file: " << left.size();
        EXPECT_TRUE(!exists(QStringLiteral("produtos/processado/lote")) || moved == lote)
            << "half a file in processado: " << moved.size();
        const QByteArray errors = folder.readFile(QStringLiteral("produtos/erros/lote"));
        if (errorFile.isEmpty()) {
            EXPECT_TRUE(errors.startsWith("Erro Processar Produto Linha: ") && errors.contains("RECUSAR"))
                << "written, then lost: " << errors.constData();
            errorFile = errors;
        }
        EXPECT_TRUE(errors == earlierErrors || errors == errorFile)
            << "half an error file: " << errors.constData();

        restart();
        for (int passes = 0; passes < 5 && exists(QStringLiteral("produtos/lote")); ++passes)
            importProducts();
        EXPECT_FALSE(exists(QStringLiteral("produtos/lote")));
        EXPECT_EQ(folder.readFile(QStringLiteral("produtos/processado/lote")), lote);
        EXPECT_EQ(folder.readFile(QStringLiteral("produtos/erros/lote")), errorFile);
        EXPECT_EQ(column(QStringLiteral("SELECT CODIGO_REFERENCIA FROM banco.produtos")),
                  QStringList({"R1"}));
        return steps;
    }

    bool m_mounted = false;
};

TEST_F(PowerLossImport, aPowerCutAtEveryStepOfAFilesDisposal_leavesEachFileWhole_andTheFileEndsInProcessado)
{
    TestServer::exec(QStringLiteral(
        "ALTER TABLE banco.produtos ADD CONSTRAINT sem_recusa CHECK (DESCRICAO <> 'RECUSAR')"));
    struct Case {
        const char *name;
        std::function<bool()> arrange; // false: not on this machine
    };
    const QList<Case> cases = {
        {"processadoOnTheSameDisk", [] { return true; }},
        {"processadoOnAnotherFileSystem", [&] { return mountProcessado(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.arrange()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": this machine cannot mount a file system\n";
            continue;
        }
        QStringList counted;
        QByteArray errorFile;
        const int steps = importThroughAPowerCut(0, counted, errorFile);
        for (int crashAt = 1; crashAt <= steps; ++crashAt) {
            SCOPED_TRACE(QStringLiteral("power cut at step %1 of %2, instead of: %3")
                             .arg(crashAt)
                             .arg(steps)
                             .arg(counted.value(crashAt - 1))
                             .toStdString());
            QStringList log;
            importThroughAPowerCut(crashAt, log, errorFile);
        }
        QStringList operations;
        for (const QString &line : std::as_const(counted)) operations << line.section(u' ', 0, 0);
        std::cout << "[ crash points ] " << c.name << ": " << steps << " ("
                  << operations.join(u' ').toStdString() << ")\n";
        RecordProperty(c.name, steps);
        EXPECT_GE(steps, 6) << "an error file written through a temporary one, and a move";
        if (HasFailure()) return;
    }
}

} // namespace
