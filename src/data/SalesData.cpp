#include "SalesData.h"

#include "DataModule.h"
#include "DbError.h"
#include "LegacyWaits.h"
#include "MariaStatement.h"
#include "StatementCache.h"

#include <QElapsedTimer>
#include <QSqlDriver>
#include <QSqlQuery>

namespace prjtray {

namespace {

// Text columns are never bound as NULL: the system writes empty texts.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

// A legacy statement that fails on a lock, a time-out or a source that went away is an outage
// of the source; one that used up the whole wait is a time-out, whatever the driver calls it.
void execLegacy(QSqlQuery &query)
{
    QElapsedTimer timer;
    timer.start();
    if (query.exec()) {
        query.finish();
        return;
    }
    const QSqlError error = query.lastError();
    query.finish();
    DbError failure(error);
    const bool waited = timer.elapsed() >= legacywait::waitedMs;
    if (isSourceOutage(error) || timer.elapsed() >= legacywait::busyTimeoutMs)
        failure.markSourceOutage(waited);
    throw failure;
}

} // namespace

QSqlQuery &SalesData::legacyStatement(const QString &sql)
{
    QElapsedTimer timer;
    timer.start();
    try {
        m_dataModule.legacy();
        return m_dataModule.legacyStatements().get(sql);
    } catch (DbError &e) {
        // Our own statements: the source is gone, or its tables are not what they must be.
        throw e.markSourceOutage(timer.elapsed() >= legacywait::waitedMs);
    }
}

void SalesData::checkLegacyTables()
{
    // Some drivers (SQLite's) compile a statement only when it runs: without this look, a file
    // without the tables would take the header of every sale, and its number, and fail it.
    for (const char *table : {"VENDDEVO", "DADOSVENDA", "VENDITEM"}) {
        QSqlQuery &query =
            legacyStatement(QStringLiteral("SELECT 1 FROM %1 WHERE 1 = 0").arg(QLatin1StringView(table)));
        try {
            execLegacy(query);
        } catch (DbError &e) {
            throw e.markSourceOutage();
        }
    }
}

QList<int> SalesData::salesToExport()
{
    MariaStatement &query = m_dataModule.localStatement(
        QStringLiteral("SELECT DISTINCT(vd.ID_VENDA) as VENDAS_ID_VENDA FROM  VENDAS vd\n"
                       "where ((`vd`.`CUPOM_CANCELADO` <> -1) and (`vd`.`EXPORTADO` ='N') and "
                       "(cast(replace(`vd`.`RECEBIDO`,_latin1',',_latin1'.') as decimal(15,4)) > 0))"));
    QList<int> ids;
    for (const QStringList &row : query.execute({})) ids.append(row.value(0).toInt());
    return ids;
}

std::optional<QVariant> SalesData::readCounter()
{
    // "select *" is not kept prepared: its column list would go stale if the table changed.
    QSqlQuery query(m_dataModule.Conexao());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select * from BANCO.acadmest where MST_CADS = \"CTR\" ")))
        throw DbError(query.lastError());
    std::optional<QVariant> value;
    if (query.next()) value = query.value(QStringLiteral("MST_PROX"));
    return value;
}

void SalesData::writeCounter(int value)
{
    QSqlQuery query(m_dataModule.Conexao());
    if (!query.exec(
            QStringLiteral("update BANCO.acadmest set MST_PROX=%1 where MST_CADS = \"CTR\" ").arg(value)))
        throw DbError(query.lastError());
}

QList<Payment> SalesData::payments(const QString &saleCode)
{
    MariaStatement &query = m_dataModule.localStatement(QStringLiteral(
        "SELECT TIPO_PAGAMENTO, COD_VENDA, replace(VALOR,'.','') as VALOR, TIPO_MOVIMENTO FROM "
        "`banco`.`entrada_saida` where cod_venda=?"));
    QList<Payment> rows;
    for (const QStringList &row : query.execute({text(saleCode)})) rows.append({row.value(0), row.value(2)});
    return rows;
}

bool SalesData::notesAreAtomic()
{
    legacyStatement(QStringLiteral("SELECT 1 FROM VENDDEVO WHERE 1 = 0")); // opens the source
    return m_dataModule.legacy().driver()->hasFeature(QSqlDriver::Transactions);
}

void SalesData::beginNote()
{
    QSqlDatabase db = m_dataModule.legacy();
    if (!db.transaction()) {
        DbError failure(db.lastError());
        throw failure.markSourceOutage();
    }
}

void SalesData::commitNote()
{
    QSqlDatabase db = m_dataModule.legacy();
    QElapsedTimer timer;
    timer.start();
    if (db.commit()) return;
    DbError failure(db.lastError());
    db.rollback();
    throw failure.markSourceOutage(timer.elapsed() >= legacywait::waitedMs);
}

void SalesData::rollbackNote() noexcept
{
    m_dataModule.rollbackLegacy(); // a source that went away has undone the transaction itself
}

bool SalesData::noteExists(int controle, const QString &nota)
{
    QSqlQuery &query = legacyStatement(
        QStringLiteral("SELECT COUNT(*) FROM VENDDEVO WHERE CONTROLE = :CONTROLE AND NRO_NOTA = :NRO_NOTA"));
    query.bindValue(QStringLiteral(":CONTROLE"), controle);
    query.bindValue(QStringLiteral(":NRO_NOTA"), text(nota));
    QElapsedTimer timer;
    timer.start();
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        query.finish();
        DbError failure(error);
        throw failure.markSourceOutage(timer.elapsed() >= legacywait::waitedMs);
    }
    const bool found = query.next() && query.value(0).toInt() > 0;
    query.finish();
    return found;
}

void SalesData::insertHeader(const NoteHeader &h)
{
    QSqlQuery &query = legacyStatement(QStringLiteral(
        "INSERT INTO VENDDEVO (CONTROLE, NRO_NOTA, SER_NOTA, DT_EMISS, COD_CLIENTE, CFOP, DT_SAIDA, "
        "HR_SAIDA, "
        "VL_DESC, TOT_PROD, TOT_NOTA, FPAGTO, VLR_PAGO, TROCO, VLR_ACRE, TPAGTO, NOME_CLI, VENDEDOR) values "
        "(\n"
        ":CONTROLE, :NRO_NOTA, :SER_NOTA, :DT_EMISS, :COD_CLIENTE, :CFOP, :DT_SAIDA, :HR_SAIDA, :VL_DESC, "
        ":TOT_PROD, :TOT_NOTA, :FPAGTO, :VLR_PAGO, :TROCO, :VLR_ACRE, :TPAGTO, :NOME_CLI, :VENDEDOR) "));
    query.bindValue(QStringLiteral(":CONTROLE"), h.controle);
    query.bindValue(QStringLiteral(":NRO_NOTA"), text(h.nroNota));
    query.bindValue(QStringLiteral(":SER_NOTA"), text(h.serNota));
    query.bindValue(QStringLiteral(":DT_EMISS"), h.dtEmiss);
    query.bindValue(QStringLiteral(":COD_CLIENTE"), text(h.codCliente));
    query.bindValue(QStringLiteral(":CFOP"), text(h.cfop));
    query.bindValue(QStringLiteral(":DT_SAIDA"), h.dtSaida);
    query.bindValue(QStringLiteral(":HR_SAIDA"), text(h.hrSaida));
    query.bindValue(QStringLiteral(":VL_DESC"), h.vlDesc);
    query.bindValue(QStringLiteral(":TOT_PROD"), h.totProd);
    query.bindValue(QStringLiteral(":TOT_NOTA"), h.totNota);
    query.bindValue(QStringLiteral(":FPAGTO"), text(h.fpagto));
    query.bindValue(QStringLiteral(":VLR_PAGO"), h.vlrPago);
    query.bindValue(QStringLiteral(":TROCO"), h.troco);
    query.bindValue(QStringLiteral(":VLR_ACRE"), h.vlrAcre);
    query.bindValue(QStringLiteral(":TPAGTO"), text(h.tpagto));
    query.bindValue(QStringLiteral(":NOME_CLI"), text(h.nomeCli));
    query.bindValue(QStringLiteral(":VENDEDOR"), text(h.vendedor));
    execLegacy(query);
}

void SalesData::insertPayment(int controle, const QString &tipo, double valor)
{
    QSqlQuery &query =
        legacyStatement(QStringLiteral("INSERT INTO DADOSVENDA VALUES (:CONTROLE, :TIPO, :VALOR)"));
    query.bindValue(QStringLiteral(":CONTROLE"), controle);
    query.bindValue(QStringLiteral(":TIPO"), text(tipo));
    query.bindValue(QStringLiteral(":VALOR"), valor);
    execLegacy(query);
}

void SalesData::insertItem(const NoteItem &i)
{
    QSqlQuery &query = legacyStatement(
        QStringLiteral("INSERT INTO VENDITEM (CONTROLE, COD_PRODUTO, SEQ_PRODUTO, NRO_NOTA, SER_NOTA, "
                       "COD_CLIENTE, NOME_PRODUTO, "
                       "COD_SITTRIB, QUANTIDADE, VL_UNITARIO, VL_TOTAL, DT_NOTA) VALUES (\n"
                       ":CONTROLE, :COD_PRODUTO, :SEQ_PRODUTO, :NRO_NOTA, :SER_NOTA, :COD_CLIENTE, "
                       ":NOME_PRODUTO, :COD_SITTRIB, "
                       ":QUANTIDADE, :VL_UNITARIO, :VL_TOTAL, :DT_NOTA) "));
    query.bindValue(QStringLiteral(":CONTROLE"), i.controle);
    query.bindValue(QStringLiteral(":COD_PRODUTO"), text(i.codProduto));
    query.bindValue(QStringLiteral(":SEQ_PRODUTO"), i.seqProduto);
    query.bindValue(QStringLiteral(":NRO_NOTA"), text(i.nroNota));
    query.bindValue(QStringLiteral(":SER_NOTA"), text(i.serNota));
    query.bindValue(QStringLiteral(":COD_CLIENTE"), text(i.codCliente));
    query.bindValue(QStringLiteral(":NOME_PRODUTO"), text(i.nomeProduto));
    query.bindValue(QStringLiteral(":COD_SITTRIB"), text(i.codSitTrib));
    query.bindValue(QStringLiteral(":QUANTIDADE"), i.quantidade);
    query.bindValue(QStringLiteral(":VL_UNITARIO"), i.vlUnitario);
    query.bindValue(QStringLiteral(":VL_TOTAL"), i.vlTotal);
    query.bindValue(QStringLiteral(":DT_NOTA"), i.dtNota);
    execLegacy(query);
}

void SalesData::deleteNoteByControle(int controle)
{
    for (const char *table : {"VENDDEVO", "VENDITEM", "DADOSVENDA"}) {
        QSqlQuery &query = legacyStatement(
            QStringLiteral("DELETE FROM %1 WHERE CONTROLE = :CONTROLE").arg(QLatin1StringView(table)));
        query.bindValue(QStringLiteral(":CONTROLE"), controle);
        execLegacy(query);
    }
}

bool SalesData::markExported(int idVenda)
{
    QSqlQuery query(m_dataModule.Conexao());
    if (!query.exec(
            QStringLiteral("update banco.vendas set exportado =\"S\" where id_venda = %1").arg(idVenda)))
        throw DbError(query.lastError());
    return query.numRowsAffected() == 1;
}

bool SalesData::isMarkedExported(int idVenda)
{
    MariaStatement &query =
        m_dataModule.localStatement(QStringLiteral("SELECT EXPORTADO FROM banco.vendas WHERE ID_VENDA = ?"));
    const QList<QStringList> rows = query.execute({idVenda});
    return !rows.isEmpty() && rows.first().value(0) == u"S";
}

QList<Cancellation> SalesData::cancellations()
{
    MariaStatement &query = m_dataModule.localStatement(QStringLiteral(
        "SELECT SUBSTR(CODIGO_VENDA, 5, 7) AS VENDA, ID_VENDA  FROM VENDAS  WHERE CUPOM_CANCELADO "
        "=\"-1\" AND CANCELADO_SISTEMA =\"N\""));
    QList<Cancellation> rows;
    for (const QStringList &row : query.execute({})) rows.append({row.value(0), row.value(1).toInt()});
    return rows;
}

void SalesData::deleteLegacyNote(const QString &table, const QString &nroNota)
{
    QSqlQuery &query =
        legacyStatement(QStringLiteral("DELETE FROM %1 WHERE NRO_NOTA = :NRO_NOTA").arg(table));
    query.bindValue(QStringLiteral(":NRO_NOTA"), text(nroNota));
    execLegacy(query);
}

void SalesData::markCancelled(int idVenda)
{
    QSqlQuery query(m_dataModule.Conexao());
    if (!query.exec(QStringLiteral("update banco.vendas set CANCELADO_SISTEMA = \"S\" where ID_VENDA =%1")
                        .arg(idVenda)))
        throw DbError(query.lastError());
}

void SalesData::resetStock()
{
    QSqlQuery query(m_dataModule.Conexao());
    if (!query.exec(QStringLiteral("update BANCO.PRODUTOS SET ESTOQUE_ATUAL = \"100000\"")))
        throw DbError(query.lastError());
}

} // namespace prjtray
