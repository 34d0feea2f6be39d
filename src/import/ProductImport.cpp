/*
 * Turns one split product line into a delete, an insert, an update or a logged skip. The fields
 * are decoded first, then the removal mark is tested, and only a line without it is looked up in
 * the table. Each write is passed to the context as a callable together with the raw line, so the
 * context decides how it runs and how a failure is reported.
 */
#include "ProductImport.h"

#include "DataModule.h"
#include "LineColumns.h"
#include "StepUi.h"
#include "Windows1252.h"

namespace prjtray {

namespace {

const QString reference = QStringLiteral("CODIGO_REFERENCIA");
// Counted from 1 like LineColumn::field, so field 12 is read as f[11].
constexpr int referenceField = 12;
constexpr int removalField = 18;

const QString linePrefix = QStringLiteral("Erro Processar Produto Linha: ");

} // namespace

ProductImport::ProductImport(DataModule &dataModule, StepUi &ui, std::function<QDateTime()> clock)
    : m_dataModule(dataModule)
    , m_run(dataModule, ui, {QStringLiteral("produtos"), 18, true, linePrefix}, *this, std::move(clock))
{
}

void ProductImport::handle(const QList<QByteArrayView> &fields, const QByteArray &line,
                           ImportContext &context)
{
    // At least 18 fields are needed: f[17] is read below without a bounds check.
    QStringList f;
    for (QByteArrayView field : fields) f << Windows1252::decode(field);
    TableDataset &table = m_dataModule.TabProduto();
    StepUi &ui = context.ui();
    const QString &key = f[referenceField - 1];

    // Only a lone "*" removes; "* " or "**" goes on to the look-up and is written as a product.
    if (f[removalField - 1] == u"*") {
        context.attempt(
            QStringLiteral("Erro Processar Produto Linha (Exclusão): "), line,
            [&] { table.deleteByKey(reference, key); }, QStringLiteral("Não Conseguiu Deleção Produto"));
        return;
    }

    ui.processEvents();
    const QList<TableDataset::Candidate> found = table.candidates(reference, key);
    if (found.isEmpty()) {
        ui.processEvents();
        ui.processEvents(); // the old routine let events run after the date and before the write
        context.attempt(
            linePrefix, line, [&] { table.insert(columnValues(productColumns(), f, true, context.today())); },
            QStringLiteral("erro Inserção  Produto"));
        return;
    }

    // The server compares without regard to case and accents; the update needs the exact key.
    const std::optional<qint64> exact = table.exactMatch(found, reference, key);
    // With "ABC" in the file and only "abc" stored, the look-up finds a candidate, so nothing is
    // inserted, and none is exact, so nothing is updated.
    if (!exact) {
        context.skip(key, QStringLiteral("a referência é a de um produto gravado só sem levar em conta "
                                         "maiúsculas, acentos ou brancos no fim"));
        return;
    }
    ui.processEvents();
    context.attempt(linePrefix, line,
                    [&] { table.update(*exact, columnValues(productColumns(), f, false, context.today())); });
}

void ProductImport::checkTable()
{
    m_dataModule.TabProduto().requireDeclaredFields(QStringLiteral("TabProduto"));
}

} // namespace prjtray
