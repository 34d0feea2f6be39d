#pragma once
// The in-memory table of the processed-files window: six text fields a row, each stored cut
// to its size (ID 50, DESCRICAO 50, TABELA 20, TIPO 20, CAMINHO 100, DATA 25), and four
// visible columns: "Arquivo" (DESCRICAO), "Tabela", "Resultado" (TIPO), "Data/Hora" (DATA,
// centred). The whole path of each file is kept beside CAMINHO for opening it: a program
// folder on Linux alone is often longer than 100 characters.

#include <QAbstractTableModel>
#include <QList>
#include <QString>

namespace prjtray {

class ProcessedFilesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        QString id, descricao, tabela, tipo, caminho, data;
        QString fullPath;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void clear();
    // Stores the row with every field cut to its size.
    void append(Row row);
    const Row &row(int index) const { return m_rows.at(index); }

private:
    QList<Row> m_rows;
};

} // namespace prjtray
