#include "ExportFollowUp.h"

#include "DataModule.h"
#include "DbError.h"
#include "Log.h"
#include "SalesData.h"
#include "StepUi.h"

namespace prjtray {

bool ExportFollowUp::AtualizaDadosVenda(int idVenda)
{
    bool confirmed = false;
    bool askAgain = true;
    try {
        // The server's count of changed rows says whether the mark is there: no look-up after.
        confirmed = m_sales.markExported(idVenda);
        askAgain = !confirmed;
    } catch (const DbError &e) {
        Log::write(
            QStringLiteral("Marca de exportada da venda %1 não gravada: %2").arg(idVenda).arg(messageOf(e)));
    }
    if (askAgain) {
        try {
            confirmed = m_sales.isMarkedExported(idVenda);
        } catch (const DbError &e) {
            Log::write(QStringLiteral("Marca de exportada da venda %1 não conferida: %2")
                           .arg(idVenda)
                           .arg(messageOf(e)));
        }
    }

    QList<Cancellation> cancelled;
    try {
        cancelled = m_sales.cancellations();
    } catch (const DbError &e) {
        Log::write(QStringLiteral("Lista de cupons cancelados não lida: %1").arg(messageOf(e)));
        return confirmed;
    }
    for (const Cancellation &row : std::as_const(cancelled)) {
        if (row.venda.trimmed().isEmpty()) {
            // A sale code of four characters or fewer (or blanks there): deleting by an empty
            // note number would take every legacy note that has none (blanks compare equal to
            // it on many servers).
            if (!m_emptyNoteLogged.contains(row.idVenda)) {
                m_emptyNoteLogged.insert(row.idVenda);
                Log::write(
                    QStringLiteral("Cancelamento da venda %1 não levado ao sistema antigo: o número da "
                                   "nota sai vazio do código da venda")
                        .arg(row.idVenda));
            }
            continue;
        }
        try {
            m_sales.deleteLegacyNote(QStringLiteral("VENDDEVO"), row.venda);
            m_sales.deleteLegacyNote(QStringLiteral("VENDITEM"), row.venda);
        } catch (const DbError &e) {
            Log::write(QStringLiteral("Cancelamento da nota %1 não levado ao sistema antigo: %2")
                           .arg(row.venda, messageOf(e)));
            if (e.sourceOutage()) {
                // Every other delete would wait as long, and a box would hold the pass.
                m_sourceOutage = e;
                break;
            }
            if (!m_boxShownThisPass) {
                m_boxShownThisPass = true;
                m_ui.showMessage(messageOf(e));
            }
            continue;
        }
        AtuyalizaCancelamento(row.idVenda);
    }
    return confirmed;
}

void ExportFollowUp::AtuyalizaCancelamento(int idVenda)
{
    try {
        m_sales.markCancelled(idVenda);
    } catch (const DbError &e) {
        Log::write(
            QStringLiteral("Marca de cancelada da venda %1 não gravada: %2").arg(idVenda).arg(messageOf(e)));
    }
}

void ExportFollowUp::AtualizaEstoque()
{
    try {
        m_dataModule.openConexao();
        m_sales.resetStock();
        m_lastStockError.clear();
    } catch (const DbError &e) {
        if (e.connectionLost()) m_dataModule.closeConexao();
        // Once per kind of failure, not once a second while the server is away.
        if (messageOf(e) != m_lastStockError)
            Log::write(QStringLiteral("Estoque não atualizado: %1").arg(messageOf(e)));
        m_lastStockError = messageOf(e);
    }
}

} // namespace prjtray
