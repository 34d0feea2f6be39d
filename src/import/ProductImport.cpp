#include "ProductImport.h"

#include "DbError.h"
#include "Regional.h"
#include "StepUi.h"
#include "Windows1252.h"
#include "untDm.h"

namespace prjtray {

namespace {
const QString reference = QStringLiteral("CODIGO_REFERENCIA");
}

ProductImport::ProductImport(Tdm &dm, StepUi &ui, QStringList &ListaArquivos, QStringList &ListaErros)
    : m_dm(dm)
    , m_run(dm, ui, ListaArquivos, ListaErros, {QStringLiteral("produtos"), 18, true}, *this)
{
}

QString ProductImport::zeroFilled(QString factoryCode)
{
    while (factoryCode.size() < 13) factoryCode.prepend(u'0');
    return factoryCode;
}

void ProductImport::handle(const QList<QByteArrayView> &fields, const QByteArray &line,
                           ImportContext &context)
{
    QStringList f;
    for (QByteArrayView field : fields) f << Windows1252::decode(field);
    const QString factoryCode = zeroFilled(f[6]);
    TableDataset &table = m_dm.TabProduto();
    StepUi &ui = context.ui();

    if (f[17] == u"*") {
        try {
            table.deleteByKey(reference, f[11]);
        } catch (const DbError &e) {
            if (e.connectionLost()) throw;
            context.addError(QStringLiteral("Erro Processar Produto Linha (Exclusão): "), line, messageOf(e));
            context.messageOncePerFile(QStringLiteral("Não Conseguiu Deleção Produto"));
        }
        return;
    }

    ui.processEvents();
    const QList<TableDataset::Candidate> found = table.candidates(reference, f[11]);
    const std::optional<QDate> lastSale = Regional::current().toDate(f[8]);

    // The columns of an insert and an update, in the order they are set; CODIGO only on insert.
    auto values = [&](bool withCodigo) {
        QList<FieldValue> v;
        v.reserve(18);
        if (withCodigo) v.append({QStringLiteral("CODIGO"), f[0]});
        v.append({{QStringLiteral("DESCRICAO"), f[1]},
                  {QStringLiteral("SIT_TRIBUTARIA"), f[2]},
                  {QStringLiteral("ALIQUOTA"), f[3]},
                  {QStringLiteral("ESTOQUE_ATUAL"), f[4]},
                  {QStringLiteral("VALOR_VENDA"), f[5]},
                  {QStringLiteral("CODIGO_FABRICA"), factoryCode},
                  {QStringLiteral("UNIDADE"), f[7]}});
        if (lastSale) v.append({QStringLiteral("DATA_ULT_SAIDA"), *lastSale});
        v.append({{QStringLiteral("CODIGO_EMPRESA"), f[9]},
                  {QStringLiteral("PEDIR_COMPLEMENTO"), f[10]},
                  {reference, f[11]},
                  {QStringLiteral("FRACIONADO"), f[12]},
                  {QStringLiteral("COMPOSICAO"), f[13]},
                  {QStringLiteral("CODIGO_COMPOSICAO"), f[14]},
                  {QStringLiteral("COMISSIONADO"), f[15]},
                  {QStringLiteral("COD_CENTRO_CUSTO"), f[16]}});
        return v;
    };

    if (found.isEmpty()) {
        ui.processEvents();
        ui.processEvents(); // the old routine let events run after the date and before the write
        try {
            table.insert(values(true));
        } catch (const DbError &e) {
            if (e.connectionLost()) throw;
            context.messageOncePerFile(QStringLiteral("erro Inserção  Produto"));
            context.addError(QStringLiteral("Erro Processar Produto Linha: "), line, messageOf(e));
        }
        return;
    }

    // The server compares without regard to case and accents; the update needs the exact key.
    const std::optional<qint64> exact = table.exactMatch(found, reference, f[11]);
    if (!exact) return;
    ui.processEvents();
    try {
        table.update(*exact, values(false));
    } catch (const DbError &e) {
        if (e.connectionLost()) throw;
        context.addError(QStringLiteral("Erro Processar Produto Linha: "), line, messageOf(e));
    }
}

void ProductImport::checkTable() { m_dm.TabProduto().requireDeclaredFields(QStringLiteral("TabProduto")); }

} // namespace prjtray
