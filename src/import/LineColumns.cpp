/*
 * Turns the text fields of one import line into the column values to be written, driven by two
 * fixed tables, one for products and one for clients. Each table row ties a column to a field
 * number and to a rule for its use. A caller passes one of the tables, as a span, to
 * columnValues(), which walks it in order and keeps no state between calls.
 */
#include "LineColumns.h"

#include "Regional.h"

namespace prjtray {

namespace {

// What a product line writes, in the order the columns are set.
const LineColumn products[] = {
    {QStringLiteral("CODIGO"), 1, LineColumn::OnlyWhenNew},
    {QStringLiteral("DESCRICAO"), 2},
    {QStringLiteral("SIT_TRIBUTARIA"), 3},
    {QStringLiteral("ALIQUOTA"), 4},
    {QStringLiteral("ESTOQUE_ATUAL"), 5},
    {QStringLiteral("VALOR_VENDA"), 6},
    {QStringLiteral("CODIGO_FABRICA"), 7, LineColumn::ZeroFilled},
    {QStringLiteral("UNIDADE"), 8},
    {QStringLiteral("DATA_ULT_SAIDA"), 9, LineColumn::Date},
    {QStringLiteral("CODIGO_EMPRESA"), 10},
    {QStringLiteral("PEDIR_COMPLEMENTO"), 11},
    {QStringLiteral("CODIGO_REFERENCIA"), 12},
    {QStringLiteral("FRACIONADO"), 13},
    {QStringLiteral("COMPOSICAO"), 14},
    {QStringLiteral("CODIGO_COMPOSICAO"), 15},
    {QStringLiteral("COMISSIONADO"), 16},
    {QStringLiteral("COD_CENTRO_CUSTO"), 17},
};

// What a client line writes, in the order the columns are set.
const LineColumn clients[] = {
    {QStringLiteral("CODIGO"), 1},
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

} // namespace

// The result may be shorter than `columns`: a row whose rule does not apply adds no entry, not an
// empty one.
QList<FieldValue> columnValues(std::span<const LineColumn> columns, const QStringList &fields, bool isNew,
                               QDate today)
{
    QList<FieldValue> values;
    values.reserve(qsizetype(columns.size()));
    for (const LineColumn &c : columns) {
        // Field numbers count from 1, so `fields` must reach the highest one in the table: 17 for
        // products, 24 for clients.
        const QString &text = fields[c.field - 1];
        switch (c.use) {
        case LineColumn::OnlyWhenNew:
            if (isNew) values.append({c.name, text});
            break;
        case LineColumn::Date:
            // Text that gives no date leaves the column out; the line's other columns are still
            // returned.
            if (const std::optional<QDate> day = Regional::current().toDate(text, today))
                values.append({c.name, *day});
            break;
        case LineColumn::ZeroFilled:
            // Filled on the left to 13 characters: "12345" gets eight zeros, an empty field
            // becomes thirteen, and a longer code is kept whole.
            values.append({c.name, QString(qMax<qsizetype>(0, 13 - text.size()), u'0') + text});
            break;
        case LineColumn::Text:
            values.append({c.name, text});
            break;
        }
    }
    return values;
}

std::span<const LineColumn> productColumns() { return products; }

// Field 14 feeds two columns here: LIMITE_CREDITO every time, SALDO_DISPONIVEL only when `isNew`,
// so an update leaves the balance out.
std::span<const LineColumn> clientColumns() { return clients; }

} // namespace prjtray
