#pragma once
// The processed-files window: every file in the four result folders of the import
// (clientes/processado, clientes/erros, produtos/processado, produtos/erros), one row a file,
// filled anew at every showing; a double click opens the file with the program that the
// desktop associates with its type. Closing only hides it; it reads folders and file dates
// and changes nothing.

#include "ProcessedFilesModel.h"

#include <QLabel>
#include <QStatusBar>
#include <QStringList>
#include <QTableView>
#include <QWidget>
#include <functional>

namespace prjtray {
class Dialogs;
}

class TFrmListaProcesso : public QWidget {
    Q_OBJECT
public:
    TFrmListaProcesso(const QString &programFolder, prjtray::Dialogs &dialogs, QWidget *parent = nullptr);

    QLabel *Label1;
    QTableView *cxGrid2DBTableView1;
    QStatusBar *StatusBar1;
    QLabel *statusPanel1;
    QLabel *statusPanel2;
    prjtray::ProcessedFilesModel RxMemoryData;
    QStringList ListaArquivosProcessados;

    void FormShow();
    void cxGrid2DBTableView1DblClick();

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
    prjtray::Dialogs &m_dialogs;
    std::function<void(const QString &)> m_opener;
    bool m_visible = false;
    bool m_centred = false;
};
