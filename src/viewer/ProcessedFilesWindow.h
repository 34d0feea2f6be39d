#pragma once
// The processed-files window: every file in the four result folders of the import
// (clientes/processado, clientes/erros, produtos/processado, produtos/erros), one row a file,
// filled anew at every showing; a double click opens the file with the program that the
// desktop associates with its type. Closing only hides it. It reads folders and file dates and
// changes nothing, but for this program's temporary files: those that an interrupted write
// left in a result folder before the pass in progress are removed before the folder is
// listed, and none is ever shown.

#include "ProcessedFilesModel.h"

#include <QDateTime>
#include <QLabel>
#include <QStatusBar>
#include <QStringList>
#include <QTableView>
#include <QWidget>
#include <functional>

namespace prjtray {
class Dialogs;

// The old platform's TFrmListaProcesso (unit untProcessados).
class ProcessedFilesWindow : public QWidget {
    Q_OBJECT
public:
    ProcessedFilesWindow(const QString &programFolder, Dialogs &dialogs, QWidget *parent = nullptr);

    QLabel *headingLabel;      // Label1
    QTableView *filesView;     // cxGrid2DBTableView1
    QStatusBar *statusBar;     // StatusBar1
    QLabel *versionPanel;      // StatusBar1's panel 1
    QLabel *hintPanel;         // StatusBar1's panel 2
    ProcessedFilesModel files; // RxMemoryData
    QStringList ListaArquivosProcessados;

    void FormShow();
    void cxGrid2DBTableView1DblClick();

    // When the pass in progress began, or now when none runs: a temporary file of ours that
    // changed before it is a leftover (tests replace it).
    void setPassStart(std::function<QDateTime()> passStart) { m_passStart = std::move(passStart); }

    // Opens a file with its associated program (tests replace it).
    void setOpener(std::function<void(const QString &)> opener) { m_opener = std::move(opener); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutChildren();

    QString m_programFolder;
    Dialogs &m_dialogs;
    std::function<void(const QString &)> m_opener;
    std::function<QDateTime()> m_passStart = &QDateTime::currentDateTime;
    bool m_visible = false;
    bool m_centred = false;
};

} // namespace prjtray
