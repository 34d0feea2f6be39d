#pragma once
// The statements of the sales export and its follow-up, as the system has always issued them,
// on the local point-of-sale database and the legacy data source MIRSOL. The local selections
// are prepared once through the client library; statements whose columns may change under
// the program (the sale's view, "select *" of the counter) go as text every time. Every value that comes
// from a table is a bound parameter; numbers of our own (ids, control numbers) are written
// into the statement text where the statement has always had them.
//
// Every operation throws DbError with the database's own message. Statements on the legacy
// side open that connection on first use; their failures are marked as an outage of the
// source (DbError::sourceOutage) when the source was locked, timed out, gone, lacks its
// tables or refuses to be written at all (DbError::writeRefused), as opposed to a row that the
// source refused.

#include <QDate>
#include <QList>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <optional>

namespace prjtray {
class DataModule;

struct NoteHeader {
    int controle = 0;
    QString nroNota, serNota, codCliente, cfop, hrSaida, fpagto, tpagto, nomeCli, vendedor;
    QDate dtEmiss, dtSaida;
    double vlDesc = 0, totProd = 0, totNota = 0, vlrPago = 0, troco = 0, vlrAcre = 0;
};

struct NoteItem {
    int controle = 0;
    int seqProduto = 0;
    QString codProduto, nroNota, serNota, codCliente, nomeProduto, codSitTrib;
    double quantidade = 0, vlUnitario = 0, vlTotal = 0;
    QDate dtNota;
};

struct Payment {
    QString tipo;  // TIPO_PAGAMENTO
    QString valor; // VALOR, its thousands points removed
};

struct Cancellation {
    QString venda; // the note number, SUBSTR(CODIGO_VENDA, 5, 7)
    int idVenda = 0;
};

class SalesData {
public:
    explicit SalesData(DataModule &dataModule)
        : m_dataModule(dataModule)
    {
    }

    // qrySelecionaVenda: the ids of the paid, not cancelled, not exported sales.
    QList<int> salesToExport();
    // The counter row "CTR" of acadmest: nullopt when there is no such row; otherwise MST_PROX
    // as read (it may be NULL or not an integer).
    std::optional<QVariant> readCounter();
    void writeCounter(int value);
    // Gives `controle` back to the counter when it still holds it (nobody drew after it): for
    // a note the source refused to take at all. False when the counter had moved on.
    bool giveBackCounter(int controle);
    // qryBuscaTipo: the payment rows of a sale code.
    QList<Payment> payments(const QString &saleCode);

    // Throws DbError (an outage) unless the legacy source answers and has its three tables.
    void checkLegacyTables();
    // Throws DbError (an outage, DbError::writeRefused) when the source answers but cannot be
    // written: a read-only file, folder or mount, an account that may only read. With
    // transactions (`atomic`) a note of a number the counter never hands out is written to the
    // three tables and taken back, which also needs what a row needs (SQLite's journal, in the
    // file's folder); without, an insert of no row into each table asks for the right to
    // write, and writes nothing. A row refused for itself (a constraint, a trigger) is no
    // answer here: the note's own statements meet it. Tables that stopped keeping transactions
    // since notesAreAtomic asked have the note's rows removed, and notesAreAtomic says false
    // from then on.
    void checkLegacyWrites(bool atomic);

    // A note is written in one legacy transaction: the back office never sees half of one, and
    // the file takes one commit per sale. A refused statement is undone alone (the driver's
    // statement-level rollback), not the note. False from notesAreAtomic when the tables have
    // no transactions, whatever the driver claims (a rolled-back probe row is looked for): each
    // statement then stands by itself, as it always did.
    bool notesAreAtomic();
    void beginNote();
    void commitNote(); // a commit that fails is an outage: the note is undone and redone later
    void rollbackNote() noexcept;
    // True when VENDDEVO holds a note with this control number and note number.
    bool noteExists(int controle, const QString &nota);

    void insertHeader(const NoteHeader &header);
    void insertPayment(int controle, const QString &tipo, double valor);
    void insertItem(const NoteItem &item);
    // Removes a note by its control number from the three legacy tables (never by note number,
    // which another note may share); DADOSVENDA's by its first column, whatever its name. In
    // one transaction when `atomic`.
    void deleteNoteByControle(int controle, bool atomic);

    // True when the server reports the row changed to "S" (the sale's mark is then seen
    // without another statement); false when it matched no row or was already marked.
    bool markExported(int idVenda);
    // True when banco.vendas shows the sale's EXPORTADO as "S".
    bool isMarkedExported(int idVenda);
    QList<Cancellation> cancellations();
    void deleteLegacyNote(const QString &table, const QString &nroNota); // VENDDEVO or VENDITEM
    void markCancelled(int idVenda);
    void resetStock();

private:
    class OdbcStatement &legacyStatement(const QString &sql);
    // DADOSVENDA's first column, as the source names it, quoted.
    QString paymentControlColumn();
    // The note of a number the counter never hands out, written to ask the tables (never
    // committed where they keep transactions), and how to count and remove its rows.
    void insertProbeNote();
    QList<QPair<QString, QString>> probeTables();
    QList<int> probeRowCounts();
    void removeProbeRows(const QList<int> &before, const QList<int> &after);

    DataModule &m_dataModule;
    std::optional<bool> m_atomic; // the probe's answer, once it has given one
};

} // namespace prjtray
