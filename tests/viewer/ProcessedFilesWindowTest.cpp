#include "ProcessedFilesWindow.h"
#include "Dialogs.h"
#include "FileOps.h"
#include "ProgramFolder.h"
#include "RecorderDialogs.h"

#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace prjtray;

namespace {

class ProcessedFilesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.setOpener([this](const QString &path) { opened << path; });
    }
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
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime(QDate(2010, 3, 5), QTime(14, 7, 59)), QFileDevice::FileModificationTime);
    f.close();
    window.show();
    EXPECT_EQ(rows().size(), 3);
    EXPECT_EQ(rows().filter(QStringLiteral("c1.txt|CLIENTES|NÃO PROCESSADO|")).size(), 1);
    EXPECT_EQ(rows().filter(QStringLiteral("p1.txt|PRODUTOS|PROCESSADO|05/03/10 14:07")).size(), 1);

    window.close();
    folder.writeFile(QStringLiteral("produtos/erros/p2.txt"), "x");
    window.show();
    EXPECT_EQ(rows().size(), 4) << "a new file once, the earlier ones once each";
}

TEST_F(ProcessedFilesWindowTest, longNamesAreCut_butADoubleClickOpensTheWholePath)
{
    const QString longName = QString(60, u'n') + QStringLiteral(".txt");
    const QString deep = QStringLiteral("clientes/processado/") + longName;
    folder.writeFile(deep, "x");
    window.show();
    ASSERT_EQ(window.files.rowCount(), 1);
    EXPECT_EQ(window.files.index(0, 0).data().toString(), longName.left(50));
    EXPECT_GT(folder.file(deep).size(), 100);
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
    const QByteArray odd =
        nativePath(folder.file(QStringLiteral("clientes/processado/"))) + "CLI_\xE7\xE3o.TXT";
    FILE *f = ::fopen(odd.constData(), "wb");
    ASSERT_NE(f, nullptr);
    ::fclose(f);
    window.show();
    EXPECT_TRUE(dialogs.boxes.isEmpty()) << dialogs.texts().join(u'\n').toStdString();
    ASSERT_EQ(window.files.rowCount(), 3);
    int oddRow = -1;
    for (int r = 0; r < 3; ++r)
        if (window.files.index(r, 0).data().toString() == QStringLiteral("CLI_\uFFFD\uFFFDo.TXT")) oddRow = r;
    ASSERT_GE(oddRow, 0) << rows().join(u'\n').toStdString();

    QTableView *grid = window.filesView;
    auto doubleClick = [](QWidget *target, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonDblClick, at, target->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
    };
    QHeaderView *indicators = grid->verticalHeader();
    doubleClick(indicators->viewport(),
                QPoint(indicators->width() / 2, indicators->sectionViewportPosition(oddRow) + 2));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(nativePath(opened[0]), odd) << "its real bytes";

    grid->selectRow(oddRow == 0 ? 1 : 0);
    const QRect cell = grid->visualRect(window.files.index(oddRow == 0 ? 1 : 0, 2));
    doubleClick(grid->viewport(), cell.center());
    ASSERT_EQ(opened.size(), 2);
    EXPECT_NE(opened[1], opened[0]);
    ::unlink(odd.constData()); // QDir cannot remove a name that is not UTF-8
}
