/*
 * Checks how the notes of cancelled receipts are swept out of the legacy source. A test adds a
 * cancelled sale to banco and its note to the legacy tables, then adds a sale to export, because
 * the sweep runs only after one. The two sides meet through the number: sale code CX01123456
 * belongs to note 123456. Results are read from the legacy rows and from the mark on the sale,
 * which turns from N to S once its note is gone.
 */
#include "ExportFixture.h"

#include <QElapsedTimer>

class Cancellations : public ExportFixture {
protected:
    // Writes one row in each of three legacy tables. The payment row carries only the control
    // number, not the note number, so tests look it up by NUMCTRL; its INSERT names no columns and
    // relies on the table having exactly these three, in this order.
    void legacyNote(int controle, const QString &nota)
    {
        legacyExec(QStringLiteral("INSERT INTO VENDDEVO (CONTROLE, NRO_NOTA) VALUES (%1, '%2')")
                       .arg(controle)
                       .arg(nota));
        legacyExec(QStringLiteral("INSERT INTO VENDITEM (CONTROLE, NRO_NOTA) VALUES (%1, '%2')")
                       .arg(controle)
                       .arg(nota));
        legacyExec(QStringLiteral("INSERT INTO DADOSVENDA VALUES (%1, 'Dinheiro', 1)").arg(controle));
    }
    QString cancelledMark(int id)
    {
        return sql(QStringLiteral("SELECT CANCELADO_SISTEMA FROM banco.vendas WHERE ID_VENDA = %1").arg(id));
    }
};

TEST_F(Cancellations, aCancelledReceiptsNote_isRemovedWhenASaleIsExported_paymentsKept)
{
    const int cancelled = addSale({.code = QStringLiteral("CX01123456"), .cancelled = -1});
    legacyNote(500, QStringLiteral("123456"));
    pass();
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO WHERE NRO_NOTA = '123456'")), 1)
        << "a pass that exports nothing sweeps nothing";

    // An ordinary sale, there only to make the next pass export something and so start the sweep.
    addSale({.code = QStringLiteral("CX01000002")});
    pass();
    EXPECT_EQ(legacy->count(QStringLiteral("VENDDEVO WHERE NRO_NOTA = '123456'")), 0);
    EXPECT_EQ(legacy->count(QStringLiteral("VENDITEM WHERE NRO_NOTA = '123456'")), 0);
    EXPECT_EQ(legacy->count(QStringLiteral("DADOSVENDA WHERE NUMCTRL = 500")), 1);
    EXPECT_EQ(cancelledMark(cancelled), QStringLiteral("S"));
    EXPECT_EQ(exported(cancelled), QStringLiteral("N"))
        << "a receipt cancelled at the till is never exported";
}

TEST_F(Cancellations, aRefusedDelete_leavesThatSaleWaiting_andTheSweepGoesOn)
{
    const int first = addSale({.code = QStringLiteral("CX01111111"), .cancelled = -1});
    const int second = addSale({.code = QStringLiteral("CX01222222"), .cancelled = -1});
    legacyNote(501, QStringLiteral("111111"));
    legacyNote(502, QStringLiteral("222222"));
    // The trigger reads OLD because a deleted row has no NEW; only note 111111 matches, so 222222
    // can still be deleted.
    refuseRows(QStringLiteral("protege"), QStringLiteral("DELETE"), QStringLiteral("VENDDEVO"),
               QStringLiteral("OLD.NRO_NOTA = '111111'"), QStringLiteral("nota protegida"));
    addSale({.code = QStringLiteral("CX01000003")});
    pass();
    EXPECT_EQ(cancelledMark(first), QStringLiteral("N"));
    EXPECT_EQ(cancelledMark(second), QStringLiteral("S"));
    // ASSERT, since the next lines index the first message.
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_TRUE(ui.messages[0].contains(QStringLiteral("nota protegida"))) << ui.messages[0].toStdString();
    EXPECT_FALSE(ui.messages[0].startsWith(QStringLiteral("Erro")));
}

TEST_F(Cancellations, anOutageDuringTheSweep_endsItAtOnceWithoutABox_andIsHandedToTheExport)
{
    QList<int> cancelled;
    for (const char *nota : {"111111", "222222", "333333"}) {
        // The size is read after the append, so the control numbers run from 501 to 503.
        cancelled << addSale({.code = QStringLiteral("CX01") + QLatin1StringView(nota), .cancelled = -1});
        legacyNote(500 + int(cancelled.size()), QString::fromLatin1(nota));
    }
    const int sold = addSale({.code = QStringLiteral("CX01000004")});
    legacy->lock(testsupport::LegacyFixture::Lock::Exclusive);
    QElapsedTimer timer;
    timer.start();
    // Called directly instead of through pass(), so ProcessarVendas() doesn't run against the
    // locked source first. It returns true even though the sweep was cut short.
    EXPECT_TRUE(exporter->followUp().AtualizaDadosVenda(sold));
    const qint64 oneWait = legacy->isSqlite() ? 1000 : 4500; // SQLite's busy wait; a server's cut
    EXPECT_LT(timer.elapsed(), oneWait + 3000) << "one delete waits for the lock, not one per receipt";
    EXPECT_TRUE(ui.messages.isEmpty()) << "no box holds the pass";
    EXPECT_TRUE(exporter->followUp().takeSourceOutage().has_value());
    EXPECT_FALSE(exporter->followUp().takeSourceOutage().has_value()) << "handed over once";
    for (int id : cancelled) EXPECT_EQ(cancelledMark(id), QStringLiteral("N"));
    // The checks above are EXPECTs, which don't leave the test when they fail, so the lock is
    // still released.
    legacy->unlock();
}
