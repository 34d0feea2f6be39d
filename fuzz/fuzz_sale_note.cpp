// A sale's rows read into a note, whatever the view's columns hold (absent, NULL, text, a
// number, a date, a time, a moment): a valid date everywhere, finite amounts, the note number
// cut from the sale code, names in upper case; an emission at midnight kept as its date.
#include "Regional.h"
#include "SaleNote.h"

#include <QDateTime>
#include <QSqlField>
#include <cmath>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>

using namespace prjtray;

namespace {

// A column of the row as the driver might hand it over, or none.
void addColumn(QSqlRecord &row, const char *name, FuzzedDataProvider &in)
{
    QVariant value;
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        return; // the view lacks it
    case 1:
        break; // NULL
    case 2:
        value = QString::fromUtf8(in.ConsumeRandomLengthString(40));
        break;
    case 3:
        value = in.ConsumeIntegral<qint64>();
        break;
    case 4:
        value = in.ConsumeFloatingPoint<double>();
        break;
    case 5:
        value = QDate::fromJulianDay(in.ConsumeIntegralInRange<qint64>(-1000000, 6000000));
        break;
    case 6:
        value = QTime::fromMSecsSinceStartOfDay(in.ConsumeIntegralInRange(-10, 86400010));
        break;
    case 7:
        value =
            QDateTime::fromMSecsSinceEpoch(in.ConsumeIntegral<qint64>() % (400000LL * 366 * 86400 * 1000));
        break;
    }
    QSqlField field(QLatin1StringView(name), value.metaType());
    field.setValue(value);
    row.append(field);
}

bool upperAsciiOnly(const QString &text)
{
    for (const QChar c : text)
        if (c >= u'a' && c <= u'z') return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool pinned = [] {
        Regional::setCurrent(QLocale(QLocale::Portuguese, QLocale::Brazil));
        return true;
    }();
    (void)pinned;
    FuzzedDataProvider in(data, size);
    QSqlRecord row;
    for (const char *name :
         {"VENDAS_CODIGO_VENDA", "VENDAS_DT_EMISSAO", "VENDAS_CODIGOCLIENTE", "VENDAS_DATA_HORA",
          "VENDAS_VALOR_DESCONTO", "VENDAS_VALOR_VENDA", "VENDAS_TOTAL_VENDA", "VENDAS_RECEBIDO",
          "VENDAS_VALOR_ACRESCIMO", "VENDAS_TIPO_PAGAMENTO", "VENDAS_NOMECLIENTE", "USUARIOS_CODIGOSISTEMA",
          "PRODUTO_CODIGOREFERENCIA", "CTARECEB_CODIGO_CLIENTE", "VENDASITENS_DESCR_PRODUTO",
          "PRODUTO_SITUACAOTRIB", "VENDASITENS_QTD_VENDIDA", "PRODUTO_VALOR_ITEM", "VENDASITENS_TOTAL_ITEM"})
        addColumn(row, name, in);
    const QDate today(2026, 12, 17);

    const NoteHeader h = noteHeaderFrom(row, 7, today);
    if (h.controle != 7 || h.nroNota != rowText(row, "VENDAS_CODIGO_VENDA").mid(4, 7)) __builtin_trap();
    if (!h.dtEmiss.isValid() || !h.dtSaida.isValid() || h.codCliente.isEmpty()) __builtin_trap();
    if (!QTime::fromString(h.hrSaida, QStringLiteral("HH:mm:ss")).isValid()) __builtin_trap();
    if (!upperAsciiOnly(h.tpagto) || !upperAsciiOnly(h.nomeCli) ||
        h.nomeCli.size() != rowText(row, "VENDAS_NOMECLIENTE").size())
        __builtin_trap();
    for (double amount : {h.vlDesc, h.totProd, h.totNota, h.vlrPago, h.vlrAcre})
        if (!std::isfinite(amount)) __builtin_trap();
    // Only an emission at midnight is kept as it is, of a year of four digits (the server's
    // range): the short date reads no more.
    const QVariant emission = row.value(QStringLiteral("VENDAS_DT_EMISSAO"));
    const QDateTime emitted = emission.toDateTime();
    if (!emission.isNull() && emitted.isValid()) {
        const bool kept =
            emitted.time() == QTime(0, 0) && emitted.date().year() >= 1000 && emitted.date().year() <= 9999;
        if (h.dtSaida != emitted.date() || (kept && h.dtEmiss != emitted.date()) ||
            (emitted.time() != QTime(0, 0) && h.dtEmiss != today))
            __builtin_trap();
    }

    const QDate noteDate = noteDateOf(h, today);
    if (!noteDate.isValid()) __builtin_trap();
    const NoteItem item = noteItemFrom(row, 7, 3, h.nroNota, noteDate);
    if (item.seqProduto != 3 || item.nroNota != h.nroNota || item.dtNota != noteDate) __builtin_trap();
    for (double amount : {item.quantidade, item.vlUnitario, item.vlTotal})
        if (!std::isfinite(amount)) __builtin_trap();
    return 0;
}
