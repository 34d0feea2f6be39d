#include "ProcessedFilesWindow.h"

#include "AppTitle.h"
#include "DbError.h"
#include "Dialogs.h"
#include "FileOps.h"
#include "ListarArquivos.h"
#include "Log.h"
#include "Regional.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>

namespace prjtray {

namespace {

constexpr int clientWidth = 599;
constexpr int clientHeight = 263;
constexpr int statusHeight = 19;

// The file name as a person can read it: the bytes that are not UTF-8 (kept in the path as
// U+DC80..U+DCFF, see nativePath) shown as U+FFFD.
QString shownName(const QString &path)
{
    QString name = path.mid(path.lastIndexOf(u'/') + 1);
    for (QChar &c : name)
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) c = QChar::ReplacementCharacter;
    return name;
}

} // namespace

ProcessedFilesWindow::ProcessedFilesWindow(const QString &programFolder, Dialogs &dialogs, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_programFolder(programFolder)
    , m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("FrmListaProcesso"));
    setWindowTitle(QStringLiteral("Resultado Processos"));
    resize(clientWidth, clientHeight);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    headingLabel = new QLabel(QStringLiteral("Lista de Arquivos Processados"), this);
    QFont labelFont(QStringLiteral("Verdana"));
    labelFont.setPixelSize(11);
    labelFont.setBold(true);
    headingLabel->setFont(labelFont);
    headingLabel->setGeometry(19, 8, qMax(199, headingLabel->sizeHint().width()),
                              qMax(13, headingLabel->sizeHint().height()));

    filesView = new QTableView(this);
    QFont gridFont(QStringLiteral("Arial"));
    gridFont.setPixelSize(11);
    filesView->setFont(gridFont);
    filesView->setModel(&files);
    filesView->setSelectionBehavior(QAbstractItemView::SelectRows);
    filesView->setSelectionMode(QAbstractItemView::SingleSelection);
    filesView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    filesView->setWordWrap(true);
    filesView->verticalHeader()->setDefaultSectionSize(20);
    filesView->verticalHeader()->setMinimumSectionSize(20);
    // Rows grow to fit a wrapped name.
    filesView->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    filesView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch); // fitted to the width
    // A double click anywhere on the grid, a row's indicator or a cell or the space below the
    // rows, opens the current row's file.
    filesView->viewport()->installEventFilter(this);
    filesView->verticalHeader()->viewport()->installEventFilter(this);

    statusBar = new QStatusBar(this);
    statusBar->setSizeGripEnabled(true);
    versionPanel = new QLabel(QStringLiteral("ZERORIR 2010.1"));
    versionPanel->setFixedWidth(150);
    hintPanel = new QLabel(QStringLiteral("  Duplo Clique p/ Abrir o Arquivo"));
    statusBar->addWidget(versionPanel);
    statusBar->addWidget(hintPanel, 1); // takes the rest of the bar, so its text is not cut

    m_opener = [](const QString &path) {
        // A name that is not UTF-8 travels as its bytes, percent-encoded in the URL.
        QDesktopServices::openUrl(
            QUrl(QStringLiteral("file://") + QString::fromLatin1(nativePath(path).toPercentEncoding("/"))));
    };
    layoutChildren();
}

bool ProcessedFilesWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonDblClick ||
        static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
        return QWidget::eventFilter(watched, event);
    QHeaderView *indicators = filesView->verticalHeader();
    if (watched == indicators->viewport()) {
        const int row = indicators->logicalIndexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        if (row >= 0) filesView->selectRow(row);
    }
    try {
        cxGrid2DBTableView1DblClick();
    } catch (const std::exception &e) {
        m_dialogs.modal(this, Dialogs::Kind::Error, appTitle(), messageOf(e));
    }
    return true;
}

void ProcessedFilesWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void ProcessedFilesWindow::layoutChildren()
{
    // Anchored to all four sides: the margins of the designed 599 x 263 area stay.
    filesView->setGeometry(18, 30, width() - 18 - 17, height() - 30 - 28);
    statusBar->setGeometry(0, height() - statusHeight, width(), statusHeight);
}

void ProcessedFilesWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_visible) return;
    m_visible = true;
    if (!m_centred) {
        m_centred = true;
        if (const QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
    }
    FormShow();
}

void ProcessedFilesWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) m_visible = false;
}

void ProcessedFilesWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    hide();
}

void ProcessedFilesWindow::FormShow()
{
    struct Folder {
        const char *path, *tabela, *tipo;
    };
    static const Folder folders[] = {
        {"clientes/processado", "CLIENTES", "PROCESSADO"},
        {"clientes/erros", "CLIENTES", "NÃO PROCESSADO"},
        {"produtos/processado", "PRODUTOS", "PROCESSADO"},
        {"produtos/erros", "PRODUTOS", "NÃO PROCESSADO"},
    };
    files.clear();
    const QDateTime passStart = m_passStart();
    try {
        for (const Folder &folder : folders) {
            const QString resultFolder = m_programFolder + QString::fromUtf8(folder.path);
            for (const QString &path : removeLeftoverTemporaries(resultFolder, passStart))
                Log::write(
                    QStringLiteral("Arquivo temporário de uma gravação interrompida removido: %1").arg(path));
            ListarArquivos(resultFolder, false, ListaArquivosProcessados);
            for (const QString &path : std::as_const(ListaArquivosProcessados)) {
                // One of a write under way, or another user's: no processed file either way.
                if (isTemporaryName(path.mid(path.lastIndexOf(u'/') + 1))) continue;
                const QDateTime written = modificationTime(path);
                if (!written.isValid())
                    throw std::runtime_error(
                        QStringLiteral("Não foi possível ler a data de %1").arg(path).toStdString());
                files.append({QString(), shownName(path), QString::fromUtf8(folder.tabela),
                              QString::fromUtf8(folder.tipo), path,
                              Regional::current().dayMonthYearHourMinute(written), path});
            }
        }
    } catch (const std::exception &e) {
        m_dialogs.modal(this, Dialogs::Kind::Error, appTitle(), messageOf(e));
    }
}

void ProcessedFilesWindow::cxGrid2DBTableView1DblClick()
{
    const QModelIndex current = filesView->currentIndex();
    // No row: an empty path, which opens nothing.
    const QString path = current.isValid() ? files.row(current.row()).fullPath : QString();
    if (!path.isEmpty() && m_opener) m_opener(path);
}

} // namespace prjtray
