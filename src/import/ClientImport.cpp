/*
 * Applies client lines to the client table. The constructor gives ImportRun the folder, the width
 * of 25 fields and this object as line handler; handle then turns a line into one deletion, insert
 * or update, or skips it.
 */
#include "ClientImport.h"

#include "DataModule.h"
#include "LineColumns.h"
#include "StepUi.h"
#include "Windows1252.h"

namespace prjtray {

namespace {

const QString code = QStringLiteral("CODIGO");
// Positions count from 1 while the decoded list counts from 0, hence the "- 1" at each use: field
// 25 is f[24].
constexpr int codeField = 1;
constexpr int removalField = 25;

const QString linePrefix = QStringLiteral("Erro Processar Cliente Linha: ");

} // namespace

ClientImport::ClientImport(DataModule &dataModule, StepUi &ui, std::function<QDateTime()> clock)
    : m_dataModule(dataModule)
    , m_run(dataModule, ui, {QStringLiteral("clientes"), 25, false, linePrefix}, *this, std::move(clock))
{
}

void ClientImport::handle(const QList<QByteArrayView> &fields, const QByteArray &line, ImportContext &context)
{
    QStringList f;
    for (QByteArrayView field : fields) f << Windows1252::decode(field);
    TableDataset &table = m_dataModule.TabCliente();
    StepUi &ui = context.ui();
    const QString &key = f[codeField - 1];

    // Tested before the look-up, so a removal line can never insert or update; "* " with a
    // trailing blank does not count as one.
    if (f[removalField - 1] == u"*") {
        context.attempt(QStringLiteral("Erro Processar Cliente Linha (Exclusão): "), line,
                        [&] { table.deleteByKey(code, key); });
        return;
    }

    const QList<TableDataset::Candidate> found = table.candidates(code, key);
    ui.processEvents();
    if (found.isEmpty()) {
        context.attempt(linePrefix, line,
                        [&] { table.insert(columnValues(clientColumns(), f, true, context.today())); });
        return;
    }

    ui.processEvents();
    // Candidates may match loosely: with "abc" stored and "ABC" in the line, found is not empty
    // but exact is, so nothing is written.
    const std::optional<qint64> exact = table.exactMatch(found, code, key);
    if (!exact) {
        context.skip(key,
                     QStringLiteral("o código é o de um cliente gravado só sem levar em conta maiúsculas, "
                                    "acentos ou brancos no fim"));
        return;
    }
    ui.processEvents();
    // False marks an update, which leaves the available balance alone; the insert passes true.
    context.attempt(linePrefix, line,
                    [&] { table.update(*exact, columnValues(clientColumns(), f, false, context.today())); });
}

void ClientImport::checkTable()
{
    m_dataModule.TabCliente().requireDeclaredFields(QStringLiteral("TabCliente"));
}

} // namespace prjtray
