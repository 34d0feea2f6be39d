/*
 * Drives the real window over a temporary program folder and compares its grid with the files
 * placed there. Each test writes files first and then shows the window, because the listing is
 * made at showing. Double clicks end in a recorded list of paths instead of an opened file, and
 * dialogs are recorded too. The last two tests leave temporary files behind, as an interrupted
 * move would, and check both the grid and the folder afterwards.
 */
#include "ProcessedFilesWindow.h"
#include "Dialogs.h"
#include "FileOps.h"
#include "PowerLossFileSystem.h"
#include "ProgramFolder.h"
#include "RecorderDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace prjtray;

namespace {

class ProcessedFilesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Replaces the opening of a file, so a test can compare the exact path and no other
        // program starts.
        window.setOpener([this](const QString &path) { opened << path; });
    }
    // Gives each row as its four cells joined by bars, for example
    // "p1.txt|PRODUTOS|PROCESSADO|05/03/10 14:07". Sorting keeps the checks independent of the
    // order in which folders are read.
    QStringList rows()
    {
        QStringList result;
        for (int r = 0; r < window.files.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < 4; ++c) cells << window.files.index(r, c).data().toString();
            result << cells.join(u'|');
        }
        result.sort();
        return result;
    }

    testsupport::ProgramFolder folder;
    testsupport::RecorderDialogs dialogs;
    // Declared after folder and dialogs because it is built from both; it is also destroyed before
    // them.
    ProcessedFilesWindow window{folder.path(), dialogs};
    QStringList opened;
};

} // namespace

TEST_F(ProcessedFilesWindowTest, looksAsDesigned)
{
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Resultado Processos"));
    EXPECT_EQ(window.size(), QSize(599, 263));
    EXPECT_EQ(window.headingLabel->text(), QStringLiteral("Lista de Arquivos Processados"));
    EXPECT_EQ(window.versionPanel->text(), QStringLiteral("ZERORIR 2010.1"));
    EXPECT_EQ(window.hintPanel->text(), QStringLiteral("  Duplo Clique p/ Abrir o Arquivo"));
    QStringList headers;
    for (int c = 0; c < 4; ++c)
        headers << window.files.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers, QStringList({"Arquivo", "Tabela", "Resultado", "Data/Hora"}));
    EXPECT_EQ(window.filesView->selectionBehavior(), QAbstractItemView::SelectRows);
    window.resize(800, 400);
    window.show();
    // At 800 by 400 the grid must measure 765 by 342. The window is shown first because a hidden
    // widget may get its resize event only when it appears.
    EXPECT_EQ(window.filesView->geometry(), QRect(18, 30, 800 - 35, 400 - 58)) << "follows the window";
}

TEST_F(ProcessedFilesWindowTest, listsTheResultFolders_anewAtEveryShowing)
{
    window.show();
    EXPECT_EQ(window.files.rowCount(), 0) << "all folders missing: an empty grid";
    EXPECT_TRUE(dialogs.boxes.isEmpty());
    window.close();

    folder.writeFile(QStringLiteral("clientes/erros/c1.txt"), "x");
    folder.writeFile(QStringLiteral("clientes/erros/c2.txt"), "x");
    folder.writeFile(QStringLiteral("produtos/processado/p1.txt"), "x");
    QFile f(folder.file(QStringLiteral("produtos/processado/p1.txt")));
    // ReadWrite keeps the content, and the file must be open for its time to be set.
    f.open(QIODevice::ReadWrite);
    // The 59 seconds tell cutting from rounding: the grid must say 14:07, where rounding would
    // give 14:08.
    f.setFileTime(QDateTime(QDate(2010, 3, 5), QTime(14, 7, 59)), QFileDevice::FileModificationTime);
    f.close();
    window.show();
    EXPECT_EQ(rows().size(), 3);
    // The filter matches part of a row, so the time of this file, which is simply that of the test
    // run, can be left out.
    EXPECT_EQ(rows().filter(QStringLiteral("c1.txt|CLIENTES|NÃO PROCESSADO|")).size(), 1);
    EXPECT_EQ(rows().filter(QStringLiteral("p1.txt|PRODUTOS|PROCESSADO|05/03/10 14:07")).size(), 1);

    // Closing first makes the next show a new showing; show on a window already visible would do
    // nothing.
    window.close();
    folder.writeFile(QStringLiteral("produtos/erros/p2.txt"), "x");
    window.show();
    // Three earlier files and one new make 4; rows kept from the previous showing would make 7.
    EXPECT_EQ(rows().size(), 4) << "a new file once, the earlier ones once each";
}

TEST_F(ProcessedFilesWindowTest, longNamesAreCut_butADoubleClickOpensTheWholePath)
{
    // 60 letters and the extension make 64 characters, 14 more than the cell shows.
    const QString longName = QString(60, u'n') + QStringLiteral(".txt");
    const QString deep = QStringLiteral("clientes/processado/") + longName;
    folder.writeFile(deep, "x");
    window.show();
    ASSERT_EQ(window.files.rowCount(), 1);
    EXPECT_EQ(window.files.index(0, 0).data().toString(), longName.left(50));
    // Makes sure the path itself is long, so that the check below would notice a path cut to 100
    // characters.
    EXPECT_GT(folder.file(deep).size(), 100);
    // The slot takes no argument and works from the current row, so one is chosen first.
    window.filesView->setCurrentIndex(window.files.index(0, 0));
    window.cxGrid2DBTableView1DblClick();
    EXPECT_EQ(opened, QStringList({folder.file(deep)}));
}

TEST_F(ProcessedFilesWindowTest, aDoubleClickOnAnEmptyGrid_opensNothing)
{
    window.show();
    window.cxGrid2DBTableView1DblClick();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ProcessedFilesWindowTest, aNameThatIsNotUtf8_isListedAndOpened_byADoubleClickOnItsIndicatorOrACell)
{
    folder.writeFile(QStringLiteral("clientes/processado/a.txt"), "x");
    folder.writeFile(QStringLiteral("produtos/erros/b.txt"), "x");
    // The bytes E7 and E3 are not valid UTF-8 here. The letter o is no hexadecimal digit, so it
    // ends the second escape and stays part of the name.
    const QByteArray odd =
        nativePath(folder.file(QStringLiteral("clientes/processado/"))) + "CLI_\xE7\xE3o.TXT";
    // Created with fopen because the name must reach the disk as raw bytes, which a QString cannot
    // hold directly.
    FILE *f = ::fopen(odd.constData(), "wb");
    ASSERT_NE(f, nullptr);
    ::fclose(f);
    window.show();
    EXPECT_TRUE(dialogs.boxes.isEmpty()) << dialogs.texts().join(u'\n').toStdString();
    ASSERT_EQ(window.files.rowCount(), 3);
    int oddRow = -1;
    // Each invalid byte is displayed as one replacement character, hence two before the o. The row
    // is searched for, as no order is assumed.
    for (int r = 0; r < 3; ++r)
        if (window.files.index(r, 0).data().toString() == QStringLiteral("CLI_\uFFFD\uFFFDo.TXT")) oddRow = r;
    ASSERT_GE(oddRow, 0) << rows().join(u'\n').toStdString();

    QTableView *grid = window.filesView;
    auto doubleClick = [](QWidget *target, QPoint at) {
        // The event goes straight to the viewport, which is where header and grid receive mouse
        // input, in that widget's own coordinates.
        QMouseEvent press(QEvent::MouseButtonDblClick, at, target->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
    };
    QHeaderView *indicators = grid->verticalHeader();
    // Aims at the middle of the indicator column, two pixels below the top edge of the odd row.
    doubleClick(indicators->viewport(),
                QPoint(indicators->width() / 2, indicators->sectionViewportPosition(oddRow) + 2));
    ASSERT_EQ(opened.size(), 1);
    // The displayed name has lost the two bytes, so opening works only if the path kept them in a
    // form that nativePath turns back.
    EXPECT_EQ(nativePath(opened[0]), odd) << "its real bytes";

    // Picks a row other than the odd one: row 1 when that is row 0, otherwise row 0. The click
    // then lands in the third column, showing that any cell will do and not just the name.
    grid->selectRow(oddRow == 0 ? 1 : 0);
    const QRect cell = grid->visualRect(window.files.index(oddRow == 0 ? 1 : 0, 2));
    doubleClick(grid->viewport(), cell.center());
    ASSERT_EQ(opened.size(), 2);
    EXPECT_NE(opened[1], opened[0]);
    ::unlink(odd.constData()); // QDir cannot remove a name that is not UTF-8
}

// A write cut off by a kill leaves a temporary file in a result folder; one of a write under
// way, or another user's, may be there too. None is a processed file.
TEST_F(ProcessedFilesWindowTest, temporaryFiles_areNeverListed_andOnlyLeftoversOfOursBeforeThePassAreRemoved)
{
    const QString processado = QStringLiteral("produtos/processado/");
    folder.writeFile(processado + QStringLiteral(".prjtray-Ab12Cd"), "left by a kill");
    folder.writeFile(processado + QStringLiteral(".prjtray-Qq56Rr"), "another user's");
    // Giving the file away needs root. In an ordinary run it stays ours, so the last check expects
    // it to be removed; as root it must survive.
    const bool otherOwner =
        ::geteuid() == 0 &&
        ::chown(nativePath(folder.file(processado + QStringLiteral(".prjtray-Qq56Rr"))).constData(), 65534,
                65534) == 0;
    folder.writeFile(processado + QStringLiteral("lote.txt"), "x");
    // Five characters follow the prefix where the temporary names have six, so this one is listed
    // like an ordinary file.
    folder.writeFile(processado + QStringLiteral(".prjtray-curto"), "not one of our names");
    // The pass begins between the leftovers and a write of its own (file times are coarser
    // than the clock: a margin either side).
    QThread::msleep(50);
    const QDateTime passStart = QDateTime::currentDateTime();
    QThread::msleep(50);
    folder.writeFile(processado + QStringLiteral(".prjtray-Xy34Zw"), "a write under way");
    // Set before show, since the listing made there compares file times with it.
    window.setPassStart([&] { return passStart; });
    window.show();

    QStringList names;
    for (int r = 0; r < window.files.rowCount(); ++r) names << window.files.index(r, 0).data().toString();
    names.sort();
    EXPECT_EQ(names, QStringList({".prjtray-curto", "lote.txt"}));
    EXPECT_FALSE(QFile::exists(folder.file(processado + QStringLiteral(".prjtray-Ab12Cd"))));
    // Newer than the start of the pass, so it is hidden from the grid but left on disk for its
    // writer.
    EXPECT_TRUE(QFile::exists(folder.file(processado + QStringLiteral(".prjtray-Xy34Zw"))));
    EXPECT_EQ(QFile::exists(folder.file(processado + QStringLiteral(".prjtray-Qq56Rr"))), otherOwner);
}

// The monitor killed at each step of moving an import file into a processado on another file
// system: the next listing shows the file once or not yet, and never the copy's temporary file,
// which is gone from the folder.
TEST_F(ProcessedFilesWindowTest, aKillInTheMiddleOfAnArchiveOnAnotherFileSystem_leavesNothingListedButTheFile)
{
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/prjtray-processado-XXXXXX"));
    struct stat here {
    }, there{};
    // Two different device numbers prove that a plain rename cannot do the move, which is the case
    // under test.
    if (!elsewhere.isValid() || ::stat(nativePath(folder.path()).constData(), &here) != 0 ||
        ::stat(nativePath(elsewhere.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no /dev/shm on another file system";
    folder.makeImportFolders({QStringLiteral("produtos")});
    const QString processado = folder.file(QStringLiteral("produtos/processado"));
    // The folder has to go before a link of the same name can take its place; from then on, files
    // moved into processado land on the other file system.
    ASSERT_TRUE(QDir(processado).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), processado));
    const QString source = folder.file(QStringLiteral("produtos/lote.txt"));
    const QByteArray bytes = QByteArray("1001;Produto;\r\n").repeated(10000);

    int steps = 0;
    // Round 0 runs the move to its end and counts the steps; the later rounds stop at step 1, 2
    // and so on. With 5 steps there are six rounds.
    for (int killAt = 0; killAt == 0 || killAt <= steps; ++killAt) {
        SCOPED_TRACE(killAt);
        // Clears what the previous round left, hidden names included, so that each round starts
        // with an empty target and a fresh source.
        for (const QString &name : QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(elsewhere.filePath(name));
        folder.writeFile(QStringLiteral("produtos/lote.txt"), bytes);
        testsupport::PowerLossFileSystem disk;
        disk.watch(folder.file(QStringLiteral("produtos")));
        disk.watch(elsewhere.path());
        // Armed after the source is written, so the steps counted are those of the move.
        disk.arm();
        disk.crashAt(killAt);
        try {
            // Lives only inside the try block, so it ends with the move, whether that returns or
            // throws, and before the window lists anything.
            testsupport::FileSystemInUse use(disk);
            moveNoReplace(source, processado + QStringLiteral("/lote.txt"));
        } catch (const testsupport::SimulatedCrash &) {
        }
        if (killAt == 0) steps = disk.steps();
        // Killed, not a power cut: what the kernel was given stays. Then the next listing.
        window.setPassStart([] { return QDateTime::currentDateTime().addSecs(1); });
        window.FormShow();
        QStringList names;
        for (int r = 0; r < window.files.rowCount(); ++r) names << window.files.index(r, 0).data().toString();
        // Either outcome is allowed, depending on the step; the grid must agree with what is
        // really in the folder.
        const bool archived = QFile::exists(processado + QStringLiteral("/lote.txt"));
        EXPECT_EQ(names, archived ? QStringList({"lote.txt"}) : QStringList());
        // Hidden is needed for the pattern to find names that begin with a dot.
        EXPECT_EQ(
            QDir(elsewhere.path()).entryList({QStringLiteral(".prjtray-*")}, QDir::Files | QDir::Hidden),
            QStringList());
        EXPECT_TRUE(archived || QFile::exists(source)) << "the file is somewhere";
    }
    // Guards the loop itself: with a count of 0 it would end after the first round and no kill
    // would have been tried.
    EXPECT_GT(steps, 3);
}
