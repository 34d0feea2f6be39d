#include "SalesData.h"

#include "DataModule.h"
#include "DbError.h"
#include "Log.h"
#include "MariaStatement.h"
#include "OdbcStatement.h"

#include <QSqlQuery>

namespace prjtray {

namespace {

// Text columns are never bound as NULL: the system writes empty texts.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

// A control number that the counter never hands out (the first note takes MST_PROX + 1 ≥ 1),
// and that an unsigned column still takes.
constexpr int probeControle = 0;

} // namespace

// A statement that cannot be prepared is an outage when the source cannot be reached or says
// it is gone (the connection's and the driver's words); any other refusal is the statement's,
// and is handled where it is used.
OdbcStatement &SalesData::legacyStatement(const QString &sql) { return m_dataModule.legacyStatement(sql); }

void SalesData::checkLegacyTables()
{
    // Some drivers (SQLite's) compile a statement only when it runs: without this look, a file
    // without the tables would take the header of every sale, and its number, and fail it.
    for (const char *table : {"VENDDEVO", "DADOSVENDA", "VENDITEM"}) {
        try {
            OdbcStatement &query =
                legacyStatement(QStringLiteral("SELECT 1 FROM %1 WHERE 1 = 0").arg(QLatin1StringView(table)));
            query.execute();
            query.rows();
        } catch (DbError &e) {
            throw e.markSourceOutage();
        }
    }
}

void SalesData::checkLegacyWrites(bool atomic)
{
    if (!atomic) {
        for (const char *table : {"VENDDEVO", "DADOSVENDA", "VENDITEM"}) {
            try {
                legacyStatement(QStringLiteral("INSERT INTO %1 SELECT * FROM %1 WHERE 1 = 0")
                                    .arg(QLatin1StringView(table)))
                    .execute();
            } catch (const DbError &e) {
                if (e.sourceOutage()) throw;
            }
        }
        return;
    }
    try {
        beginNote();
        // Stops at the first refusal: one that undid the transaction (a trigger's
        // RAISE(ROLLBACK)) would leave the next rows to be committed by themselves.
        insertProbeNote();
    } catch (const DbError &e) {
        rollbackNote();
        if (e.sourceOutage()) throw;
        return;
    }
    if (!m_dataModule.rollbackLegacy())
        throw DbError(QStringLiteral("a nota de teste de gravação não pôde ser desfeita")).markSourceOutage();
    // The tables were asked once whether they keep transactions; one changed since (an ALTER to
    // an engine without them, a data source pointed elsewhere) keeps the test note's rows, which
    // must not stay in the back office, and every note from now on must be treated as such.
    const QList<int> left = probeRowCounts();
    if (left == QList<int>(left.size(), 0)) return;
    removeProbeRows(QList<int>(left.size(), 0), left);
    m_atomic = false;
    Log::write(QStringLiteral("MIRSOL: as tabelas deixaram de guardar transações; uma nota interrompida é "
                              "removida e refeita"));
}

void SalesData::insertProbeNote()
{
    NoteHeader header;
    header.controle = probeControle;
    header.dtEmiss = header.dtSaida = QDate(1899, 12, 30);
    NoteItem item;
    item.controle = probeControle;
    item.dtNota = header.dtEmiss;
    insertHeader(header);
    insertPayment(probeControle, QStringLiteral(""), 0.0);
    insertItem(item);
}

QList<QPair<QString, QString>> SalesData::probeTables()
{
    return {{QStringLiteral("VENDDEVO"), QStringLiteral("CONTROLE")},
            {QStringLiteral("VENDITEM"), QStringLiteral("CONTROLE")},
            {QStringLiteral("DADOSVENDA"), paymentControlColumn()}};
}

QList<int> SalesData::probeRowCounts()
{
    QList<int> n;
    for (const auto &[table, column] : probeTables()) {
        OdbcStatement &count = legacyStatement(
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = :CONTROLE").arg(table, column));
        count.bind(QStringLiteral(":CONTROLE"), probeControle);
        count.execute();
        n << count.rows().value(0).value(0).toInt();
    }
    return n;
}

void SalesData::removeProbeRows(const QList<int> &before, const QList<int> &after)
{
    const QList<QPair<QString, QString>> tables = probeTables();
    for (qsizetype t = 0; t < tables.size(); ++t) {
        if (after[t] == before[t] || before[t] != 0) continue; // never the back office's own
        OdbcStatement &remove = legacyStatement(
            QStringLiteral("DELETE FROM %1 WHERE %2 = :CONTROLE").arg(tables[t].first, tables[t].second));
        remove.bind(QStringLiteral(":CONTROLE"), probeControle);
        remove.execute();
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

bool SalesData::giveBackCounter(int controle)
{
    QSqlQuery query(m_dataModule.Conexao());
    if (!query.exec(QStringLiteral("update BANCO.acadmest set MST_PROX=%1 where MST_CADS = \"CTR\" and "
                                   "MST_PROX=%2")
                        .arg(controle - 1)
                        .arg(controle)))
        throw DbError(query.lastError());
    return query.numRowsAffected() == 1;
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

QString SalesData::paymentControlColumn()
{
    // The payments' statement names no column: the first one, in table order, takes the control
    // number, whatever the back office calls it.
    OdbcStatement &query = legacyStatement(QStringLiteral("SELECT * FROM DADOSVENDA WHERE 1 = 0"));
    query.execute();
    const QStringList columns = query.columnNames();
    query.rows();
    // Some drivers name a result column with its table ("DADOSVENDA.NUMCTRL").
    const QString first = columns.value(0).section(u'.', -1);
    if (first.isEmpty()) throw DbError(QStringLiteral("DADOSVENDA sem colunas legíveis"));
    return m_dataModule.legacy().quoted(first);
}

bool SalesData::notesAreAtomic()
{
    OdbcConnection &connection = m_dataModule.legacy();
    if (!connection.claimsTransactions()) return false;
    // Asked once: the probe writes (and then takes back) rows in the back office's tables.
    if (m_atomic) return *m_atomic;
    // A driver can claim transactions while the tables ignore them (MyISAM behind MariaDB's
    // driver), and each table has its own engine: a note of a number never handed out,
    // inserted and rolled back, must be gone from all three. Anything that keeps the probe from
    // answering counts as no transactions: each note is then removed and written again after
    // an interruption, which is always safe.
    bool atomic = false;
    try {
        const QList<int> before = probeRowCounts(); // the back office's own rows of that number, if any
        if (before != QList<int>(before.size(), 0)) {
            // Rows of that number are there already: the back office's, or a probe that a crash
            // cut off on tables without transactions. A probe now could not tell its own rows
            // from those, and would leave another set at every start.
            connection.rollback();
            m_atomic = false;
            Log::write(
                QStringLiteral("MIRSOL: já há linhas de CONTROLE %1; transações não conferidas, cada nota "
                               "interrompida será removida e refeita")
                    .arg(probeControle));
            return false;
        }
        connection.begin();
        insertProbeNote();
        connection.rollback();
        const QList<int> after = probeRowCounts();
        atomic = after == before;
        removeProbeRows(before, after);
    } catch (const DbError &e) {
        connection.rollback();
        if (e.sourceOutage()) throw;
        Log::write(QStringLiteral("MIRSOL: transações não conferidas (%1); cada nota interrompida será "
                                  "removida e refeita")
                       .arg(messageOf(e)));
    }
    m_atomic = atomic;
    Log::write(atomic ? QStringLiteral("MIRSOL: as tabelas guardam transações; cada nota é gravada inteira")
                      : QStringLiteral("MIRSOL: as tabelas não guardam transações; uma nota interrompida é "
                                       "removida e refeita"));
    return atomic;
}

void SalesData::beginNote()
{
    try {
        m_dataModule.legacy().begin();
    } catch (DbError &e) {
        throw e.markSourceOutage();
    }
}

void SalesData::commitNote() { m_dataModule.legacy().commit(); }

void SalesData::rollbackNote() noexcept
{
    m_dataModule.rollbackLegacy(); // a source that went away has undone the transaction itself
}

bool SalesData::noteExists(int controle, const QString &nota)
{
    OdbcStatement &query = legacyStatement(
        QStringLiteral("SELECT COUNT(*) FROM VENDDEVO WHERE CONTROLE = :CONTROLE AND NRO_NOTA = :NRO_NOTA"));
    query.bind(QStringLiteral(":CONTROLE"), controle);
    query.bind(QStringLiteral(":NRO_NOTA"), text(nota));
    try {
        query.execute();
        return query.rows().value(0).value(0).toInt() > 0;
    } catch (DbError &e) {
        // Not finding out is no answer: the note may be there.
        throw e.markSourceOutage(e.afterAWait());
    }
}

void SalesData::insertHeader(const NoteHeader &h)
{
    OdbcStatement &query = legacyStatement(QStringLiteral(
        "INSERT INTO VENDDEVO (CONTROLE, NRO_NOTA, SER_NOTA, DT_EMISS, COD_CLIENTE, CFOP, DT_SAIDA, "
        "HR_SAIDA, "
        "VL_DESC, TOT_PROD, TOT_NOTA, FPAGTO, VLR_PAGO, TROCO, VLR_ACRE, TPAGTO, NOME_CLI, VENDEDOR) values "
        "(\n"
        ":CONTROLE, :NRO_NOTA, :SER_NOTA, :DT_EMISS, :COD_CLIENTE, :CFOP, :DT_SAIDA, :HR_SAIDA, :VL_DESC, "
        ":TOT_PROD, :TOT_NOTA, :FPAGTO, :VLR_PAGO, :TROCO, :VLR_ACRE, :TPAGTO, :NOME_CLI, :VENDEDOR) "));
    query.bind(QStringLiteral(":CONTROLE"), h.controle);
    query.bind(QStringLiteral(":NRO_NOTA"), text(h.nroNota));
    query.bind(QStringLiteral(":SER_NOTA"), text(h.serNota));
    query.bind(QStringLiteral(":DT_EMISS"), h.dtEmiss);
    query.bind(QStringLiteral(":COD_CLIENTE"), text(h.codCliente));
    query.bind(QStringLiteral(":CFOP"), text(h.cfop));
    query.bind(QStringLiteral(":DT_SAIDA"), h.dtSaida);
    query.bind(QStringLiteral(":HR_SAIDA"), text(h.hrSaida));
    query.bind(QStringLiteral(":VL_DESC"), h.vlDesc);
    query.bind(QStringLiteral(":TOT_PROD"), h.totProd);
    query.bind(QStringLiteral(":TOT_NOTA"), h.totNota);
    query.bind(QStringLiteral(":FPAGTO"), text(h.fpagto));
    query.bind(QStringLiteral(":VLR_PAGO"), h.vlrPago);
    query.bind(QStringLiteral(":TROCO"), h.troco);
    query.bind(QStringLiteral(":VLR_ACRE"), h.vlrAcre);
    query.bind(QStringLiteral(":TPAGTO"), text(h.tpagto));
    query.bind(QStringLiteral(":NOME_CLI"), text(h.nomeCli));
    query.bind(QStringLiteral(":VENDEDOR"), text(h.vendedor));
    query.execute();
}

void SalesData::insertPayment(int controle, const QString &tipo, double valor)
{
    OdbcStatement &query =
        legacyStatement(QStringLiteral("INSERT INTO DADOSVENDA VALUES (:CONTROLE, :TIPO, :VALOR)"));
    query.bind(QStringLiteral(":CONTROLE"), controle);
    query.bind(QStringLiteral(":TIPO"), text(tipo));
    query.bind(QStringLiteral(":VALOR"), valor);
    query.execute();
}

void SalesData::insertItem(const NoteItem &i)
{
    OdbcStatement &query = legacyStatement(
        QStringLiteral("INSERT INTO VENDITEM (CONTROLE, COD_PRODUTO, SEQ_PRODUTO, NRO_NOTA, SER_NOTA, "
                       "COD_CLIENTE, NOME_PRODUTO, "
                       "COD_SITTRIB, QUANTIDADE, VL_UNITARIO, VL_TOTAL, DT_NOTA) VALUES (\n"
                       ":CONTROLE, :COD_PRODUTO, :SEQ_PRODUTO, :NRO_NOTA, :SER_NOTA, :COD_CLIENTE, "
                       ":NOME_PRODUTO, :COD_SITTRIB, "
                       ":QUANTIDADE, :VL_UNITARIO, :VL_TOTAL, :DT_NOTA) "));
    query.bind(QStringLiteral(":CONTROLE"), i.controle);
    query.bind(QStringLiteral(":COD_PRODUTO"), text(i.codProduto));
    query.bind(QStringLiteral(":SEQ_PRODUTO"), i.seqProduto);
    query.bind(QStringLiteral(":NRO_NOTA"), text(i.nroNota));
    query.bind(QStringLiteral(":SER_NOTA"), text(i.serNota));
    query.bind(QStringLiteral(":COD_CLIENTE"), text(i.codCliente));
    query.bind(QStringLiteral(":NOME_PRODUTO"), text(i.nomeProduto));
    query.bind(QStringLiteral(":COD_SITTRIB"), text(i.codSitTrib));
    query.bind(QStringLiteral(":QUANTIDADE"), i.quantidade);
    query.bind(QStringLiteral(":VL_UNITARIO"), i.vlUnitario);
    query.bind(QStringLiteral(":VL_TOTAL"), i.vlTotal);
    query.bind(QStringLiteral(":DT_NOTA"), i.dtNota);
    query.execute();
}

void SalesData::deleteNoteByControle(int controle, bool atomic)
{
    const QString paymentControl = paymentControlColumn();
    // With transactions, all three go or none: the back office never sees a note's lines
    // without their header.
    if (atomic) beginNote();
    try {
        for (const QString &statement :
             {QStringLiteral("DELETE FROM VENDDEVO WHERE CONTROLE = :CONTROLE"),
              QStringLiteral("DELETE FROM VENDITEM WHERE CONTROLE = :CONTROLE"),
              QStringLiteral("DELETE FROM DADOSVENDA WHERE %1 = :CONTROLE").arg(paymentControl)}) {
            OdbcStatement &query = legacyStatement(statement);
            query.bind(QStringLiteral(":CONTROLE"), controle);
            query.execute();
        }
        if (atomic) commitNote();
    } catch (...) {
        rollbackNote();
        throw;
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
    OdbcStatement &query =
        legacyStatement(QStringLiteral("DELETE FROM %1 WHERE NRO_NOTA = :NRO_NOTA").arg(table));
    query.bind(QStringLiteral(":NRO_NOTA"), text(nroNota));
    query.execute();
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
