#include "SaleNote.h"

#include "Regional.h"

#include <QDateTime>
#include <QVariant>

namespace prjtray {

namespace {

const QDate zeroDate(1899, 12, 30); // the old platform's date 0

} // namespace

QString rowText(const QSqlRecord &row, const char *field)
{
    return row.value(QLatin1StringView(field)).toString();
}

NoteHeader noteHeaderFrom(const QSqlRecord &row, int controle, QDate today)
{
    const Regional &regional = Regional::current();
    const QVariant emission = row.value(QStringLiteral("VENDAS_DT_EMISSAO"));
    const QDateTime emitted = emission.toDateTime();
    const bool hasEmission = !emission.isNull() && emitted.isValid();
    // A value that the server keeps but that is no date (MySQL's zero date) fails to read, and
    // failing to read gives today; only an absent one gives the zero date of the old platform.
    const bool emissionUnreadable = !emission.isNull() && !emitted.isValid();

    NoteHeader h;
    h.controle = controle;
    h.nroNota = noteNumber(rowText(row, "VENDAS_CODIGO_VENDA"));
    h.serNota = QStringLiteral("CF");
    // The emission as text, with its time when it has one, read back as a date in full: only
    // an emission at midnight survives; otherwise (or absent) today.
    QString emissionText;
    if (hasEmission) {
        emissionText = regional.shortDate(emitted.date());
        if (emitted.time() != QTime(0, 0)) emissionText += u' ' + regional.longTime(emitted.time());
    }
    h.dtEmiss = regional.toDate(emissionText, today).value_or(today);
    const QString client = rowText(row, "VENDAS_CODIGOCLIENTE");
    h.codCliente = client.isEmpty() ? QStringLiteral("000000") : client;
    h.cfop = QStringLiteral("5.1020");
    h.dtSaida = hasEmission ? emitted.date() : emissionUnreadable ? today : zeroDate;
    const QVariant saleMoment = row.value(QStringLiteral("VENDAS_DATA_HORA"));
    QTime saleTime = saleMoment.toDateTime().time();
    if (!saleTime.isValid()) saleTime = saleMoment.toTime(); // a column of time of day alone
    h.hrSaida = regional.longTime(saleTime.isValid() ? saleTime : QTime(0, 0));
    h.vlDesc = regional.numberOrZero(rowText(row, "VENDAS_VALOR_DESCONTO"));
    h.totProd = regional.numberOrZero(rowText(row, "VENDAS_VALOR_VENDA"));
    h.totNota = regional.numberOrZero(rowText(row, "VENDAS_TOTAL_VENDA"));
    h.fpagto = QStringLiteral("");
    h.vlrPago = regional.numberOrZero(rowText(row, "VENDAS_RECEBIDO"));
    h.troco = 0;
    h.vlrAcre = regional.numberOrZero(rowText(row, "VENDAS_VALOR_ACRESCIMO"));
    h.tpagto = upperAscii(rowText(row, "VENDAS_TIPO_PAGAMENTO"));
    h.nomeCli = upperAscii(rowText(row, "VENDAS_NOMECLIENTE"));
    h.vendedor = rowText(row, "USUARIOS_CODIGOSISTEMA");
    return h;
}

QDate noteDateOf(const NoteHeader &header, QDate today)
{
    const Regional &regional = Regional::current();
    return regional.toDate(regional.shortDate(header.dtSaida), today).value_or(header.dtSaida);
}

NoteItem noteItemFrom(const QSqlRecord &row, int controle, int sequence, const QString &nroNota,
                      QDate noteDate)
{
    NoteItem item;
    item.controle = controle;
    item.codProduto = rowText(row, "PRODUTO_CODIGOREFERENCIA");
    item.seqProduto = sequence;
    item.nroNota = nroNota;
    item.serNota = QStringLiteral("CF");
    item.codCliente = rowText(row, "CTARECEB_CODIGO_CLIENTE");
    item.nomeProduto = rowText(row, "VENDASITENS_DESCR_PRODUTO");
    item.codSitTrib = rowText(row, "PRODUTO_SITUACAOTRIB");
    item.quantidade = Regional::current().numberOrZero(rowText(row, "VENDASITENS_QTD_VENDIDA"));
    item.vlUnitario = Regional::current().numberOrZero(rowText(row, "PRODUTO_VALOR_ITEM"));
    item.vlTotal = Regional::current().numberOrZero(rowText(row, "VENDASITENS_TOTAL_ITEM"));
    item.dtNota = noteDate;
    return item;
}

QString noteNumber(const QString &saleCode) { return saleCode.mid(4, 7); }

QString upperAscii(const QString &text)
{
    QString upper = text;
    for (QChar &c : upper)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
    return upper;
}

} // namespace prjtray
