#pragma once
// What follows the export of a sale, and the stock reset of every pass.
//
// AtualizaDadosVenda marks the sale exported and then carries the receipts cancelled at the
// till over to the legacy database: their notes' header and item rows are deleted by note
// number and the sale is marked cancelled. A refused delete is shown (the database's message
// alone; at most one box per pass, the others go to the log) and that sale is tried again by
// a later sweep. An outage of the legacy source ends the sweep at once, without a box: the
// export takes it from there (takeSourceOutage). Failures that nobody is told of (the exported mark, the
// cancelled mark, the stock reset) are each a line of the local log.

#include "DbError.h"

#include <QSet>
#include <QString>
#include <optional>

namespace prjtray {
class DataModule;
class SalesData;
class StepUi;

class ExportFollowUp {
public:
    ExportFollowUp(DataModule &dataModule, SalesData &sales, StepUi &ui)
        : m_dataModule(dataModule)
        , m_sales(sales)
        , m_ui(ui)
    {
    }

    void passStarted() { m_boxShownThisPass = false; }

    // Returns true when banco.vendas shows the sale exported afterwards.
    bool AtualizaDadosVenda(int idVenda);
    void AtuyalizaCancelamento(int idVenda);
    void AtualizaEstoque();

    // The outage of the legacy source that ended the last sweep, once.
    std::optional<DbError> takeSourceOutage() { return std::exchange(m_sourceOutage, std::nullopt); }

private:
    DataModule &m_dataModule;
    SalesData &m_sales;
    StepUi &m_ui;
    bool m_boxShownThisPass = false;
    QSet<int> m_emptyNoteLogged; // cancelled sales whose note number is empty, said once
    QString m_lastStockError;
    std::optional<DbError> m_sourceOutage;
};

} // namespace prjtray
