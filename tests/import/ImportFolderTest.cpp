/*
 * Runs the product and client importers over a scratch program folder and checks the fate of each
 * dropped file: whether its lines reach the database, and whether it stays, moves to `processado`,
 * leaves a report in `erros` or is deleted. A file is taken only after two passes see it
 * unchanged, so tests either call importProducts() or run single passes to act in between. Faults
 * come from tmpfs mounts, a CHECK constraint, a substituted rename, link ownership and a stopped
 * server. ui.onProcessEvents lets a test alter a file in the middle of a pass, and `now` steps the
 * clock past the retry delay.
 */
#include "FileOps.h"
#include "FileSystem.h"
#include "ImportFixture.h"
#include "Log.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::TestServer;

// Adds scratch mounts and product helpers to the fixture. `mounted` holds the mounts still in
// place, so those left by a test that ended early are undone in TearDown, before the base's
// `folder` is destroyed.
class ImportFolders : public ImportFixture {
protected:
    void TearDown() override
    {
        // Iterates over a copy because unmount() removes entries from `mounted`.
        const QStringList paths = mounted;
        for (const QString &path : paths) unmount(path);
    }
    // A small tmpfs of its own on `path` (another file system: read-only, full, or merely
    // elsewhere); false where the machine does not allow mounting.
    bool mountScratch(const QString &path, const QString &options)
    {
        // The mount point has to exist. Mounting over a folder hides its content until the
        // unmount, when it shows again.
        QDir().mkpath(path);
        // execute() gives a negative value when the command cannot be started, so a machine
        // without `mount` also ends in false.
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                               QStringLiteral("tmpfs"), path}) != 0)
            return false;
        // Recorded only after success, so TearDown does not try to unmount what was never mounted.
        mounted << path;
        return true;
    }
    void unmount(const QString &path)
    {
        // Runs umount only for a path still on the list. A second call for the same path does
        // nothing, so tests can unmount early and mount there again.
        if (mounted.removeAll(path) > 0) QProcess::execute(QStringLiteral("umount"), {path});
    }
    QStringList mounted;

    void dropProduct(const QString &name, const QByteArray &ref, const QByteArray &description = "Produto")
    {
        folder.writeFile(QStringLiteral("produtos/") + name, productLine(ref, description) + "\r\n");
    }
    QString productIds()
    {
        // The tests read ID_PRODUTO order as the order in which lines were applied, so one joined
        // string checks both content and sequence. An empty table gives an empty string.
        return column(QStringLiteral("SELECT CODIGO_REFERENCIA FROM banco.produtos ORDER BY ID_PRODUTO"))
            .join(u',');
    }
};

TEST_F(ImportFolders, filesAreAppliedInTheOrderOfTheirUpperCasedNames)
{
    // Dropped out of order and in mixed case on purpose: comparing the names as they stand would
    // give H,C,B,A, while upper-cased they sort as .OCULTO, LOTE_A, LOTE_B, LOTE_C.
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
    // Zero rather than one: R1 was already complete at the first pass, yet the file is held back
    // as a whole.
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")), QStringLiteral("0"));
    produtos->ProcessaProdutos(); // still: taken whole
    EXPECT_EQ(productIds(), QStringLiteral("R1,R2"));
}

TEST_F(ImportFolders, aLastLineCutOffByACopyStillGoing_isNotApplied_andTheFileComesWholeLater)
{
    const QByteArray whole = productLine("REF1001", "Inteira");
    // Applied as it stands, the cut line would create a product REF10 that nobody sent.
    const QByteArray cut = whole.left(whole.indexOf("REF1001") + 5); // "...;REF10"
    folder.writeFile(QStringLiteral("produtos/lote"), productLine("A1") + "\r\n" + cut);
    produtos->ProcessaProdutos(); // seen for the first time; still at the next pass, when the
                                  // copy goes on while it is read
    bool appended = false;
    int calls = 0;
    // The importer calls this hook while it works. Calls 1 and 2 return at once, the third appends
    // the rest of the line, and `appended` makes later calls do nothing.
    ui.onProcessEvents = [&] {
        if (appended || ++calls < 3) return; // once the file is open and its first line read
        appended = true;
        QFile file(folder.file(QStringLiteral("produtos/lote")));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(whole.mid(cut.size()) + "\r\n");
    };
    produtos->ProcessaProdutos();
    // The lambda holds references to locals of this test, so it is removed as soon as the pass is
    // over.
    ui.onProcessEvents = {};
    // Without this check the test could pass with the file never having grown during the read.
    ASSERT_TRUE(appended);
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos WHERE CODIGO_REFERENCIA = 'REF10'")),
              QStringLiteral("0"));
    EXPECT_TRUE(exists(QStringLiteral("produtos/lote")));
    importProducts();
    // A1 is expected exactly once, whether or not the interrupted pass had already applied it.
    EXPECT_EQ(productIds(), QStringLiteral("A1,REF1001"));
}

TEST_F(ImportFolders, symbolicLinksAndSubfolders_areNotFollowed)
{
    folder.writeFile(QStringLiteral("elsewhere.txt"), productLine("SECRET") + "\r\n");
    // The link's target is a valid product file outside `produtos`, so following the link would
    // show up as a row in the table.
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("elsewhere.txt")),
                            folder.file(QStringLiteral("produtos/link.txt"))));
    folder.writeFile(QStringLiteral("produtos/sub/inner.txt"), productLine("INNER") + "\r\n");
    importProducts();
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")), QStringLiteral("0"));
    // The link itself must remain too: an entry that is not imported is not disposed of either.
    EXPECT_TRUE(QFileInfo(folder.file(QStringLiteral("produtos/link.txt"))).isSymLink());
    EXPECT_TRUE(exists(QStringLiteral("produtos/sub/inner.txt")));
}

TEST_F(ImportFolders, disposal_neverReplacesInProcessado_andDeletesWhenTheMoveFails)
{
    // The name is already taken in `processado`, so the imported file cannot be moved there. It is
    // deleted and the older copy keeps its content.
    folder.writeFile(QStringLiteral("produtos/processado/lote"), "old copy");
    dropProduct(QStringLiteral("lote"), "R1");
    importProducts();
    EXPECT_EQ(productIds(), QStringLiteral("R1"));
    EXPECT_FALSE(exists(QStringLiteral("produtos/lote")));
    EXPECT_EQ(folder.readFile(QStringLiteral("produtos/processado/lote")), QByteArray("old copy"));

    // A missing `processado` does not hold files back the way an unusable `erros` does in the next
    // test: R2 is still applied and its file leaves `produtos`.
    QDir(folder.file(QStringLiteral("produtos/processado"))).removeRecursively();
    dropProduct(QStringLiteral("outro"), "R2");
    importProducts();
    EXPECT_EQ(productIds(), QStringLiteral("R1,R2"));
    EXPECT_FALSE(exists(QStringLiteral("produtos/outro")));
}

TEST_F(ImportFolders, errosUnusable_holdsEveryFileUnapplied_untilThePassAfterItIsMended)
{
    // Makes the server refuse any product described as RECUSAR, which gives the importer a line
    // error to report under `erros`.
    TestServer::exec(QStringLiteral(
        "ALTER TABLE banco.produtos ADD CONSTRAINT sem_recusa CHECK (DESCRICAO <> 'RECUSAR')"));
    const QString erros = folder.file(QStringLiteral("produtos/erros"));
    // One way of making `erros` unusable, with its undoing. The lambdas capture by reference, so
    // `erros` and the fixture must outlive the table.
    struct Case {
        const char *name;
        std::function<bool()> spoil; // false: the machine cannot make this case
        std::function<void()> mend;
    } cases[] = {
        {"missing", [&] { return QDir(erros).removeRecursively(); }, [&] { QDir().mkpath(erros); }},
        {"a regular file",
         [&] {
             QDir(erros).removeRecursively();
             folder.writeFile(QStringLiteral("produtos/erros"), "not a folder");
             return true;
         },
         [&] {
             // The plain file has to go first, as mkpath cannot create a folder where a file has
             // that name.
             QFile::remove(erros);
             QDir().mkpath(erros);
         }},
        {"read-only", [&] { return mountScratch(erros, QStringLiteral("ro,size=64k")); },
         [&] { unmount(erros); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.spoil()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": this machine cannot mount a file system\n";
            continue;
        }
        // The declarators are evaluated left to right, so both names carry the same number, such
        // as a_falha1 and b_boa1. The prefixes put the file to be refused first in the pass.
        const QString refused = QStringLiteral("a_falha%1").arg(++n), good = QStringLiteral("b_boa%1").arg(n);
        // Earlier cases leave their good products in the table, so the comparison is with this
        // list and not with an empty one.
        const QString before = productIds();
        dropProduct(refused, "F" + QByteArray::number(n), "RECUSAR");
        dropProduct(good, "G" + QByteArray::number(n));
        importProducts();
        // A third pass, beyond the two that would normally import, shows that the files go on
        // waiting.
        produtos->ProcessaProdutos();
        EXPECT_EQ(productIds(), before) << "no line of any file is applied";
        EXPECT_TRUE(exists(QStringLiteral("produtos/") + refused));
        EXPECT_TRUE(exists(QStringLiteral("produtos/") + good));
        EXPECT_GE(produtos->run().failingFiles(), 2) << "shown as failing in the tooltip";

        c.mend();
        produtos->ProcessaProdutos(); // the first pass after: the files have not changed
        EXPECT_TRUE(exists(QStringLiteral("produtos/processado/") + refused));
        EXPECT_TRUE(exists(QStringLiteral("produtos/processado/") + good));
        EXPECT_TRUE(folder.readFile(QStringLiteral("produtos/erros/") + refused)
                        .startsWith("Erro Processar Produto Linha: "));
        // A refused line that was written to `erros` counts as dealt with, so the file is no
        // longer failing.
        EXPECT_EQ(produtos->run().failingFiles(), 0);
    }
}

TEST_F(ImportFolders, aFullDiskUnderErros_triesTheFileAgainAfter5s_notTenMinutes)
{
    const QString erros = folder.file(QStringLiteral("produtos/erros"));
    if (!mountScratch(erros, QStringLiteral("size=16k"))) GTEST_SKIP() << "this machine cannot mount";
    {
        QFile filler(folder.file(QStringLiteral("produtos/erros/cheio")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Writes 4 KiB blocks until the 16 KiB file system has no room. flush() pushes QFile's
        // buffer out, so the lack of space shows up here and ends the loop.
        while (filler.write(block) == block.size() && filler.flush()) {}
    }
    TestServer::exec(QStringLiteral(
        "ALTER TABLE banco.produtos ADD CONSTRAINT sem_recusa CHECK (DESCRICAO <> 'RECUSAR')"));
    prjtray::Log::open(folder.file(QStringLiteral("prjTray.log")), false);
    now = QDateTime::currentDateTimeUtc(); // the importer's clock, moved by hand from here
    // The refused description matters: only a line error makes the importer write to the full
    // `erros`.
    dropProduct(QStringLiteral("lote"), "R1", "RECUSAR");
    importProducts();
    EXPECT_TRUE(exists(QStringLiteral("produtos/lote")));
    EXPECT_TRUE(
        folder.readFile(QStringLiteral("prjTray.log")).contains("nova tentativa quando mudar ou em 5 s"));

    // Room alone does not bring the retry forward: `lote` has not changed and the clock has not
    // moved, so this pass must leave it.
    QFile::remove(folder.file(QStringLiteral("produtos/erros/cheio")));
    produtos->ProcessaProdutos();
    EXPECT_TRUE(exists(QStringLiteral("produtos/lote"))) << "not before 5 s";
    // Just past the 5 s delay, counted on the test's clock, so no real waiting is needed.
    now = now.addMSecs(5100);
    produtos->ProcessaProdutos();
    prjtray::Log::close();
    // A file with a refused line ends up in both places: the file itself in `processado`, the
    // report on its line in `erros`.
    EXPECT_TRUE(exists(QStringLiteral("produtos/processado/lote")));
    EXPECT_TRUE(exists(QStringLiteral("produtos/erros/lote")));
    unmount(erros);
}

// A disk that fails under the move is not a refusal: the file stays and is tried again soon,
// as with a full erros; only a refusal (a name taken, a folder gone) makes the run delete it.
TEST_F(ImportFolders, aMoveThatMeetsAFullOrFailingDisk_leavesTheFileForAnotherTry_notDeleted)
{
    // Passes file operations on to the file system current at construction and replaces only the
    // no-overwrite rename, so listing, reading and importing run as usual.
    struct FailingRename : prjtray::FileSystemWrapper {
        FailingRename(int error)
            : FileSystemWrapper(prjtray::FileSystem::current())
            , error(error)
        {
        }
        int renameNoReplace(const char *, const char *) override
        {
            // Fails the way the system call does, with -1 and the cause in errno, which is what
            // the importer has to tell apart.
            errno = error;
            return -1;
        }
        int error;
    };
    // Keeps the substitute installed for one scope. It is declared after `failing` and so
    // destroyed first, which means the installed pointer never outlives its object.
    struct Installed {
        explicit Installed(prjtray::FileSystem &fs) { prjtray::FileSystem::install(&fs); }
        ~Installed() { prjtray::FileSystem::install(nullptr); }
    };
    // The error number goes into the file name and the reference, so the rounds do not collide in
    // the folder or in the table.
    for (const int error : {EIO, ENOSPC}) {
        SCOPED_TRACE(std::strerror(error));
        const QString name = QStringLiteral("lote%1").arg(error);
        dropProduct(name, QByteArray("R") + QByteArray::number(error));
        {
            FailingRename failing(error);
            const Installed installed(failing);
            importProducts();
        }
        EXPECT_TRUE(exists(QStringLiteral("produtos/") + name));
        EXPECT_FALSE(exists(QStringLiteral("produtos/processado/") + name));
        // Six seconds ahead of the wall clock is past the retry delay of the failure just
        // provoked.
        now = QDateTime::currentDateTimeUtc().addSecs(6);
        produtos->ProcessaProdutos();
        // Back to the wall clock, so the next round's failure is not timed by a frozen clock.
        now = QDateTime();
        EXPECT_FALSE(exists(QStringLiteral("produtos/") + name));
        EXPECT_TRUE(exists(QStringLiteral("produtos/processado/") + name));
    }
}

TEST_F(ImportFolders, resultFoldersOnAnotherFileSystem_getTheFileByteForByte_andNoTemporaryFile)
{
    const QString processado = folder.file(QStringLiteral("produtos/processado"));
    const QString erros = folder.file(QStringLiteral("produtos/erros"));
    if (!mountScratch(processado, QStringLiteral("size=1m")) ||
        !mountScratch(erros, QStringLiteral("size=1m")))
        GTEST_SKIP() << "this machine cannot mount";
    TestServer::exec(QStringLiteral(
        "ALTER TABLE banco.produtos ADD CONSTRAINT sem_recusa CHECK (DESCRICAO <> 'RECUSAR')"));
    const QByteArray bytes = productLine("R1") + "\r\n" + productLine("R2", "RECUSAR") + "\r\n";
    // Names are limited to 255 bytes here, so 250 leave only 5: a copy made under the same name
    // plus a longer suffix would fail.
    const QString longName = QString(250, u'l'); // no room for a suffix on the file system
    folder.writeFile(QStringLiteral("produtos/lote"), bytes);
    folder.writeFile(QStringLiteral("produtos/") + longName, productLine("R4", "RECUSAR") + "\r\n");
    const QDateTime written(QDate(2010, 3, 14), QTime(9, 30));
    for (const QString &name : {QStringLiteral("lote"), longName}) {
        QFile file(folder.file(QStringLiteral("produtos/") + name));
        // ReadWrite because WriteOnly alone would truncate the file. setFileTime needs the file
        // open.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(written, QFileDevice::FileModificationTime);
    }
    folder.writeFile(QStringLiteral("produtos/processado/existente"), "old copy");
    folder.writeFile(QStringLiteral("produtos/existente"), productLine("R3") + "\r\n");
    importProducts();
    EXPECT_EQ(folder.readFile(QStringLiteral("produtos/processado/lote")), bytes);
    // A rename cannot cross file systems, so the file arrives as a copy, and its date survives
    // only if it is set on that copy.
    EXPECT_EQ(QFileInfo(processado + QStringLiteral("/lote")).lastModified(), written) << "its own date";
    EXPECT_TRUE(folder.readFile(QStringLiteral("produtos/erros/lote")).contains("RECUSAR"));
    EXPECT_EQ(folder.readFile(QStringLiteral("produtos/processado/existente")), QByteArray("old copy"))
        << "a file of that name keeps; the new one is deleted";
    // Subfolders are not listed by QDir::Files, so an empty list means that no import file or
    // temporary, hidden or not, is left.
    EXPECT_EQ(QDir(folder.file(QStringLiteral("produtos"))).entryList(QDir::Files | QDir::Hidden),
              QStringList());
    EXPECT_EQ(QDir(processado).entryList(QDir::Files | QDir::Hidden),
              QStringList({"existente", longName, "lote"}));
    // Only the two files with a refused line have a report; `existente` had none.
    EXPECT_EQ(QDir(erros).entryList(QDir::Files | QDir::Hidden), QStringList({longName, "lote"}));

    // The archive full: the file stays where it is, whole, and goes once there is room.
    unmount(processado);
    ASSERT_TRUE(mountScratch(processado, QStringLiteral("size=16k")));
    {
        QFile filler(processado + QStringLiteral("/cheio"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {}
    }
    // One line is 72 bytes plus CRLF, so 200 make 14800: too much while `cheio` fills the 16 KiB,
    // but enough room once it is removed.
    const QByteArray big = (productLine("R5") + "\r\n").repeated(200);
    folder.writeFile(QStringLiteral("produtos/grande"), big);
    now = QDateTime::currentDateTimeUtc(); // the importer's clock, moved by hand from here
    importProducts();
    EXPECT_EQ(folder.readFile(QStringLiteral("produtos/grande")), big) << "not deleted, not cut";
    // Only the filler is there, so the failed copy left no partial file behind.
    EXPECT_EQ(QDir(processado).entryList(QDir::Files | QDir::Hidden), QStringList({"cheio"}));
    QFile::remove(processado + QStringLiteral("/cheio"));
    now = now.addMSecs(5100);
    produtos->ProcessaProdutos();
    EXPECT_EQ(folder.readFile(QStringLiteral("produtos/processado/grande")), big);
    EXPECT_FALSE(exists(QStringLiteral("produtos/grande")));
    unmount(processado);
    unmount(erros);
}

TEST_F(ImportFolders, aResultFolderLinkedByAnotherUser_isRefused_andOneOfRootsIsFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    const QString processado = folder.file(QStringLiteral("produtos/processado"));
    const QString archive = folder.file(QStringLiteral("arquivo"));
    QDir(processado).removeRecursively();
    QDir().mkpath(archive);
    ASSERT_TRUE(QFile::link(archive, processado));
    // lchown changes the owner of the link itself, where chown would follow it to `arquivo`.
    ASSERT_EQ(::lchown(prjtray::nativePath(processado).constData(), 65534, 65534), 0);
    prjtray::Log::open(folder.file(QStringLiteral("prjTray.log")), false);
    dropProduct(QStringLiteral("lote"), "R1");
    importProducts();
    // The refusal comes before any line is applied, not at the move, so the product table stays
    // empty.
    EXPECT_EQ(productIds(), QString());
    EXPECT_TRUE(exists(QStringLiteral("produtos/lote"))) << "the file waits";
    EXPECT_TRUE(folder.readFile(QStringLiteral("prjTray.log")).contains("link de outro usuário"));

    ASSERT_EQ(::lchown(prjtray::nativePath(processado).constData(), 0, 0), 0);
    // One pass is enough: the file has not changed while it waited, only the link's owner has.
    produtos->ProcessaProdutos();
    prjtray::Log::close();
    EXPECT_EQ(productIds(), QStringLiteral("R1"));
    EXPECT_TRUE(QFile::exists(archive + QStringLiteral("/lote")));
}

TEST_F(ImportFolders, aFifoSwappedInAfterTheListing_isNeitherOpenedNorRead_andThePassGoesOn)
{
    prjtray::Log::open(folder.file(QStringLiteral("prjTray.log")), false);
    dropProduct(QStringLiteral("lote"), "R1");
    produtos->ProcessaProdutos(); // listed
    const QByteArray path = prjtray::nativePath(folder.file(QStringLiteral("produtos/lote")));
    bool swapped = false;
    // Swaps the file once, at the first call within the second pass. By then the importer knows
    // `lote` as a regular file and is about to take it.
    ui.onProcessEvents = [&] {
        if (swapped) return;
        swapped = true;
        ::unlink(path.constData());
        ::mkfifo(path.constData(), 0600); // a writer-less FIFO: opening it to read would block
    };
    // If the importer opened the FIFO and blocked, the test would hang here.
    produtos->ProcessaProdutos();
    ui.onProcessEvents = {};
    prjtray::Log::close();
    ASSERT_TRUE(swapped);
    EXPECT_EQ(productIds(), QString());
    EXPECT_TRUE(folder.readFile(QStringLiteral("prjTray.log")).contains("/produtos/lote não lido: trocado"));
    struct stat st {};
    // lstat looks at the entry itself without opening it, so the check cannot block on the FIFO.
    ASSERT_EQ(::lstat(path.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left where it is";
}

TEST_F(ImportFolders, serverStopped_filesStay_theProductRunSaysSoOnce_andTheNextPassImportsThem)
{
    dropProduct(QStringLiteral("lote"), "R1");
    folder.writeFile(QStringLiteral("clientes/cli"), "000001;Nome;;;;;;;;;;;PR;1;\r\n");
    // A first pass for both importers while the server still runs, so that the next one would take
    // the files.
    produtos->ProcessaProdutos();
    clientes->ProcessaClientes();
    // Drops the open connection, so the passes below have to connect again and meet the stopped
    // server.
    module->closeConexao();
    const QString dir = TestServer::dir();
    ASSERT_EQ(
        QProcess::execute(QStringLiteral(PRJTRAY_SCRIPTS_DIR "/dbserver.sh"), {QStringLiteral("stop"), dir}),
        0);

    produtos->ProcessaProdutos();
    clientes->ProcessaClientes();
    // Two runs failed but only one message appears. The assertion is fatal because the next line
    // reads messages[0].
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_TRUE(ui.messages[0].startsWith(QStringLiteral("Não Conectou "))) << ui.messages[0].toStdString();
    EXPECT_TRUE(exists(QStringLiteral("produtos/lote")));
    EXPECT_TRUE(exists(QStringLiteral("clientes/cli")));

    ASSERT_EQ(
        QProcess::execute(QStringLiteral(PRJTRAY_SCRIPTS_DIR "/dbserver.sh"), {QStringLiteral("start"), dir}),
        0);
    // A single pass imports both files, since they were seen before the stop and have not changed.
    produtos->ProcessaProdutos();
    clientes->ProcessaClientes();
    EXPECT_EQ(productIds(), QStringLiteral("R1"));
    EXPECT_TRUE(exists(QStringLiteral("clientes/processado/cli")));
    EXPECT_EQ(ui.messages.size(), 1);
}

TEST_F(ImportFolders, oddFileNames_areImportedAndDisposedOf_andLoggedUnderTheirOwnNames)
{
    prjtray::Log::open(folder.file(QStringLiteral("prjTray.log")), false);
    // The first name holds bytes that are not valid UTF-8, so a round trip through QString could
    // lose them. The others try a leading dash, quotes and the field separator, and %1 marks as
    // used by QString::arg.
    const QByteArray names[] = {"com espa\xE7o e \xFF bytes", "-comeca com tra\xC3\xA7o",
                                "aspas'\";ponto;e;virgula", "lote%1%2.txt"};
    int i = 0;
    for (const QByteArray &name : names) {
        // The path is put together as bytes and opened with fopen, so the name reaches the disk
        // exactly as written above.
        const QByteArray path = prjtray::nativePath(folder.file(QStringLiteral("produtos/"))) + name;
        const QByteArray line = productLine("R" + QByteArray::number(++i)) + "\r\n";
        FILE *f = ::fopen(path.constData(), "wb");
        ASSERT_NE(f, nullptr);
        ::fwrite(line.constData(), 1, size_t(line.size()), f);
        ::fclose(f);
    }
    importProducts();
    prjtray::Log::close();
    // The references follow the array, but the upper-cased names sort by their first characters as
    // '-', 'A', 'C', 'L', which is R2, R3, R1, R4.
    EXPECT_EQ(productIds(), QStringLiteral("R2,R3,R1,R4")) << "in the order of their names";
    // The %1%2 must come out literally: a log text that took the name in before its counts were
    // filled in would replace them.
    EXPECT_TRUE(folder.readFile(QStringLiteral("prjTray.log"))
                    .contains("produtos/lote%1%2.txt: 1 linhas, 1 aplicadas, 0 com erro"));
    for (const QByteArray &name : names) {
        const QByteArray moved =
            prjtray::nativePath(folder.file(QStringLiteral("produtos/processado/"))) + name;
        EXPECT_EQ(::access(moved.constData(), F_OK), 0) << name.toStdString();
        ::unlink(moved.constData()); // QDir cannot remove a name that is not UTF-8
    }
}
