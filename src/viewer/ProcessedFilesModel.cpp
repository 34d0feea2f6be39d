#include "ProcessedFilesModel.h"

namespace prjtray {

QVariant ProcessedFilesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const Row &r = m_rows.at(index.row());
    if (role == Qt::TextAlignmentRole && index.column() == 3) return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
    case 0:
        return r.descricao;
    case 1:
        return r.tabela;
    case 2:
        return r.tipo;
    case 3:
        return r.data;
    default:
        return {};
    }
}

QVariant ProcessedFilesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *captions[] = {"Arquivo", "Tabela", "Resultado", "Data/Hora"};
    return section >= 0 && section < 4 ? QString::fromLatin1(captions[section]) : QVariant();
}

void ProcessedFilesModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void ProcessedFilesModel::append(Row row)
{
    row.id.truncate(50);
    row.descricao.truncate(50);
    row.tabela.truncate(20);
    row.tipo.truncate(20);
    row.caminho.truncate(100);
    row.data.truncate(25);
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size()));
    m_rows.append(std::move(row));
    endInsertRows();
}

} // namespace prjtray
