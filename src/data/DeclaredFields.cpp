/*
 * Fixed tables give each column's name, kind and width, and constant spans publish them to the
 * rest of the program. A caller passes one of these spans to findField to get the entry for a
 * column, then hands that entry to fieldText, which fits a value to it. requireFields takes the
 * same span and checks a record against it, throwing at the first column that is absent. The
 * tables are compile-time constants, so nothing here changes at run time.
 */
#include "DeclaredFields.h"

#include "DbError.h"

namespace prjtray {
namespace {

constexpr FieldKind T = FieldKind::Text;
constexpr FieldKind M = FieldKind::Memo;
constexpr FieldKind I = FieldKind::Integer;
constexpr FieldKind D = FieldKind::DateTime;

// Kinds other than Text carry width 0, which fieldText never applies, so OBSERVACOES is not cut.
// Amounts such as LIMITE_CREDITO are Text and are cut like any other text.
constexpr FieldDef clientes[] = {
    {"CODIGO", T, 6},
    {"NOME", T, 50},
    {"FANTASIA", T, 100},
    {"TIPO_PESSOA", T, 8},
    {"CNPJ", T, 18},
    {"CPF", T, 14},
    {"INSCR_ESTADUAL", T, 18},
    {"ENDERECO", T, 40},
    {"NUMERO", T, 10},
    {"CIDADE", T, 30},
    {"BAIRRO", T, 25},
    {"CEP", T, 10},
    {"UF", T, 2},
    {"LIMITE_CREDITO", T, 20},
    {"SALDO_DISPONIVEL", T, 20},
    {"OBSERVACOES", M, 0},
    {"CODIGO_CLIENTE_COMPOSTO", T, 9},
    {"CODIGO_EMPRESA", T, 3},
    {"DATA_NASCIMENTO", D, 0},
    {"TELEFONE", T, 14},
    {"CELULAR", T, 14},
    {"DATA_CADASTRO", D, 0},
    {"STATUS", T, 7},
    {"CODIGO_MUNICIPIO", T, 7},
    {"ID_CLIENTE", I, 0},
};

// Widths belong to one table only: CODIGO takes 8 characters here but 6 in clientes, so a lookup
// must use the span of the dataset being written.
constexpr FieldDef produtos[] = {
    {"CODIGO", T, 8},          {"DESCRICAO", T, 50},        {"SIT_TRIBUTARIA", T, 4},
    {"ALIQUOTA", T, 20},       {"ESTOQUE_ATUAL", T, 20},    {"VALOR_VENDA", T, 20},
    {"CODIGO_FABRICA", T, 14}, {"UNIDADE", T, 6},           {"DATA_ULT_SAIDA", D, 0},
    {"CODIGO_EMPRESA", T, 3},  {"PEDIR_COMPLEMENTO", T, 5}, {"CODIGO_REFERENCIA", T, 20},
    {"FRACIONADO", T, 1},      {"COMPOSICAO", T, 5},        {"CODIGO_COMPOSICAO", T, 5},
    {"COMISSIONADO", T, 5},    {"COD_CENTRO_CUSTO", T, 4},  {"ID_PRODUTO", I, 0},
    {"FORNECEDOR", T, 10},
};

constexpr FieldDef vendasTef[] = {
    {"VENDAS_ID_VENDA", I, 0},
    {"VENDAS_CODIGO_VENDA", T, 10},
    {"VENDAS_NATUREZA_OPERACAO", T, 13},
    {"VENDAS_TIPO_PAGAMENTO", T, 10},
    {"VENDAS_DT_EMISSAO", D, 0},
    {"VENDAS_VALOR_VENDA", T, 20},
    {"VENDAS_VALOR_DESCONTO", T, 20},
    {"VENDAS_VALOR_ACRESCIMO", T, 20},
    {"VENDAS_TOTAL_VENDA", T, 20},
    {"VENDAS_NUMERO_CUPOM", T, 6},
    {"VENDAS_RECEBIDO", T, 20},
    {"VENDAS_VALOR_ENTRADA", T, 20},
    {"VENDAS_ENTRADA_EM", T, 10},
    {"VENDAS_EXPORTADO", T, 1},
    {"VENDAS_DATA_HORA", D, 0},
    {"VENDASITENS_CODIGO_FABRICA", T, 30},
    {"VENDASITENS_DESCR_PRODUTO", T, 50},
    {"VENDASITENS_UNIDADE", T, 6},
    {"VENDASITENS_QTD_VENDIDA", T, 20},
    {"VENDASITENS_VALOR_VENDA", T, 20},
    {"VENDASITENS_DESCONTO_VALOR", T, 20},
    {"VENDASITENS_TOTAL_ITEM", T, 20},
    {"CTARECEB_COD_CONTA", T, 14},
    {"CTARECEB_PARCELA", T, 5},
    {"CTARECEB_CODIGO_CLIENTE", T, 6},
    {"CTARECEB_EMISSAO", D, 0},
    {"CTARECEB_VENCIMENTO", D, 0},
    {"CTARECEB_VALOR_PARCELA", T, 20},
    {"CTARECEB_DT_PAGAMENTO", D, 0},
    {"CTARECEB_VALOR_PAGO", T, 20},
    {"CTARECEB_OBS", M, 0},
    {"CTARECEB_TITULO", T, 20},
    {"CTARECEB_NOMECLIENTE", T, 50},
    {"CTARECEB_TIPO_CONTA", T, 40},
    {"CTARECEB_VALOR_TOTAL", T, 20},
    {"CTARECEB_FECHADA", T, 1},
    {"CTARECEB_QTD_PARCELAS", T, 3},
    {"PRODUTO_DESCRICAO", T, 50},
    {"PRODUTO_CODIGO_FABRICA", T, 14},
    {"PRODUTO_UNIDADE", T, 6},
    {"PRODUTO_CODIGOREFERENCIA", T, 20},
    {"PRODUTO_VALOR_ITEM", T, 20},
    {"PRODUTO_SITUACAOTRIB", T, 4},
    {"VENDAS_NOMECLIENTE", T, 50},
    {"VENDAS_CODIGOCLIENTE", T, 9},
    {"VENDAS_NOME_VENDEDOR", T, 40},
    {"USUARIOS_NOME", T, 30},
    {"USUARIOS_CODIGOSISTEMA", T, 10},
};
// Adding or dropping an entry above stops the build until this count is changed too.
static_assert(std::size(vendasTef) == 48);

constexpr FieldDef entradaSaida[] = {
    {"TIPO_PAGAMENTO", T, 13},
    {"COD_VENDA", T, 10},
    {"VALOR", T, 20},
    {"TIPO_MOVIMENTO", T, 7},
};

} // namespace

namespace fields {
// The extern declarations in the header give these constants external linkage; without them, const
// would keep each one private to this unit.
const std::span<const FieldDef> TabCliente{clientes};
const std::span<const FieldDef> TabProduto{produtos};
const std::span<const FieldDef> qrySelecionaItensVenda{vendasTef};
const std::span<const FieldDef> qryBuscaTipo{entradaSaida};
} // namespace fields

// The pointer leads into the array behind the span, not into the span itself, so it outlives the
// argument.
const FieldDef *findField(std::span<const FieldDef> fields, QStringView name)
{
    for (const FieldDef &f : fields)
        if (name.compare(QLatin1StringView(f.name), Qt::CaseInsensitive) == 0) return &f;
    return nullptr;
}

QString fieldText(const FieldDef &field, const QString &text)
{
    // Only a longer text is cut: for UF, width 2, "SPX" becomes "SP" while "SP" passes unchanged.
    QString value =
        (field.kind == FieldKind::Text && text.size() > field.width) ? text.left(field.width) : text;
    // Applies to every kind, since a null text passes the cut above still null.
    if (value.isNull()) value = QStringLiteral("");
    return value;
}

void requireFields(const QSqlRecord &record, std::span<const FieldDef> fields, const QString &dataset)
{
    // Extra columns in the record are ignored, and kinds and widths are not compared. The error is
    // built from a message alone, so connectionLost() and sourceOutage() stay false.
    for (const FieldDef &f : fields)
        if (record.indexOf(QLatin1StringView(f.name)) < 0)
            throw DbError(QStringLiteral("%1: Field '%2' not found").arg(dataset, QLatin1StringView(f.name)));
}

} // namespace prjtray
