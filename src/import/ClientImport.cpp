#include "ClientImport.h"

#include "DataModule.h"
#include "StepUi.h"
#include "Windows1252.h"

namespace prjtray {

namespace {

const QString code = QStringLiteral("CODIGO");
constexpr int codeField = 1;
constexpr int removalField = 25;

// What a client line writes, in the order the columns are set. Field 15 is never used.
const LineColumn columns[] = {
    {code, codeField},
    {QStringLiteral("NOME"), 2},
    {QStringLiteral("FANTASIA"), 3},
    {QStringLiteral("TIPO_PESSOA"), 4},
    {QStringLiteral("CNPJ"), 5},
    {QStringLiteral("CPF"), 6},
    {QStringLiteral("INSCR_ESTADUAL"), 7},
    {QStringLiteral("ENDERECO"), 8},
    {QStringLiteral("NUMERO"), 9},
    {QStringLiteral("CIDADE"), 10},
    {QStringLiteral("BAIRRO"), 11},
    {QStringLiteral("CEP"), 12},
    {QStringLiteral("UF"), 13},
    {QStringLiteral("LIMITE_CREDITO"), 14},
    {QStringLiteral("SALDO_DISPONIVEL"), 14, LineColumn::OnlyWhenNew},
    {QStringLiteral("OBSERVACOES"), 16},
    {QStringLiteral("CODIGO_CLIENTE_COMPOSTO"), 17},
    {QStringLiteral("CODIGO_EMPRESA"), 18},
    {QStringLiteral("DATA_NASCIMENTO"), 19, LineColumn::Date},
    {QStringLiteral("TELEFONE"), 20},
    {QStringLiteral("CELULAR"), 21},
    {QStringLiteral("DATA_CADASTRO"), 22, LineColumn::Date},
    {QStringLiteral("STATUS"), 23},
    {QStringLiteral("CODIGO_MUNICIPIO"), 24},
};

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

    if (f[removalField - 1] == u"*") {
        context.attempt(QStringLiteral("Erro Processar Cliente Linha (Exclusão): "), line,
                        [&] { table.deleteByKey(code, key); });
        return;
    }

    const QList<TableDataset::Candidate> found = table.candidates(code, key);
    ui.processEvents();
    if (found.isEmpty()) {
        context.attempt(linePrefix, line,
                        [&] { table.insert(columnValues(columns, f, true, context.today())); });
        return;
    }

    ui.processEvents();
    const std::optional<qint64> exact = table.exactMatch(found, code, key);
    if (!exact) {
        context.skip(key,
                     QStringLiteral("o código é o de um cliente gravado só sem levar em conta maiúsculas, "
                                    "acentos ou brancos no fim"));
        return;
    }
    ui.processEvents();
    context.attempt(linePrefix, line,
                    [&] { table.update(*exact, columnValues(columns, f, false, context.today())); });
}

void ClientImport::checkTable()
{
    m_dataModule.TabCliente().requireDeclaredFields(QStringLiteral("TabCliente"));
}

} // namespace prjtray
