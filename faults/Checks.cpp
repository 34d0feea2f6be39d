/*
 * Builds import files and sales whose keys come from a running number, then reads the databases
 * and error files back to count the keys that are absent or repeated. Both sides share their
 * formats: checkImport rebuilds the keys that productLines and clientLines wrote, and checkExport
 * expects the items and payments that addSales gives a sale. The checks add to the Result they
 * receive and never reset it, so one Result can gather several runs. They see the state of one
 * moment, so the work must have ended before they are called.
 */
#include "Checks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include <stdexcept>

namespace faults {

// Number 7 gives "P7;Produto 7;...;REF00007;N;": only the reference is padded, and checkImport
// looks for it in exactly that form.
QByteArray productLines(int count, int first)
{
    QByteArray bytes;
    for (int n = first; n < first + count; ++n)
        bytes += QStringLiteral("P%1;Produto %1;T18;1;1;1,00;%1;UN;14/03/2010;001;N;REF%2;N;;;;;;\r\n")
                     .arg(n)
                     .arg(n, 5, 10, QChar(u'0'))
                     .toLatin1();
    return bytes;
}

QByteArray clientLines(int count)
{
    QByteArray bytes;
    for (int n = 1; n <= count; ++n)
        bytes += QStringLiteral("%1;Cliente %2;;;;;;;;;;;PR;10,00;;;;;;;;;;;;\r\n")
                     .arg(n, 6, 10, QChar(u'0'))
                     .arg(n)
                     .toLatin1();
    return bytes;
}

QByteArray errorFiles(const Program &p, const QString &kind)
{
    QByteArray all;
    // Without QDir::Hidden, names starting with a dot are passed over, so a line held only in a
    // ".prjtray-" temporary does not count as reported.
    for (const QString &name : QDir(p.path(kind + QStringLiteral("/erros"))).entryList(QDir::Files))
        all += p.read(kind + QStringLiteral("/erros/") + name);
    return all;
}

// Product numbers are expected from 1, so the files must have been built with `first` = 1. A key
// applied three times adds 2 to linesTwice.
void checkImport(Result &r, const Program &p, int products, int clients)
{
    const QByteArray productErrors = errorFiles(p, QStringLiteral("produtos"));
    const QByteArray clientErrors = errorFiles(p, QStringLiteral("clientes"));
    const QStringList refs = column(QStringLiteral("SELECT CODIGO_REFERENCIA FROM banco.produtos"));
    const QStringList codes = column(QStringLiteral("SELECT CODIGO FROM banco.clientes"));
    QHash<QString, int> seen;
    for (const QString &ref : refs) ++seen[ref];
    // The C keeps client codes apart from product references in the one hash.
    for (const QString &code : codes) ++seen[u'C' + code];
    for (int n = 1; n <= products; ++n) {
        const QString ref = QStringLiteral("REF%1").arg(n, 5, 10, QChar(u'0'));
        const int count = seen.value(ref);
        // The closing ';' ends the match: without it REF10000 would also be found inside
        // REF100000.
        if (count == 0 && !productErrors.contains(ref.toLatin1() + ';')) ++r.linesLost;
        if (count > 1) r.linesTwice += count - 1;
    }
    for (int n = 1; n <= clients; ++n) {
        const QString code = QStringLiteral("%1").arg(n, 6, 10, QChar(u'0'));
        const int count = seen.value(u'C' + code);
        // The code must follow a line break or a space, so that the last digits of a longer value
        // do not pass for it.
        if (count == 0 && !clientErrors.contains("\r\n" + code.toLatin1() + ';') &&
            !clientErrors.contains(" " + code.toLatin1() + ';'))
            ++r.linesLost;
        if (count > 1) r.linesTwice += count - 1;
    }
}

// Tells nothing about the original: a caller that needs it gone from the import folder tests that
// as well.
bool disposed(const Program &p, const QString &file)
{
    return p.exists(file.section(u'/', 0, 0) + QStringLiteral("/processado/") + file.section(u'/', 1));
}

void checkAlive(Result &r, Program &p)
{
    if (!p.running() || p.sinceLastPass() > 30000) {
        ++r.passesStuck;
        r.notes << QStringLiteral("monitor parado ou sem passagens");
    }
}

// The rows come from MariaDB's sequence tables: 3 sales from 5 on read seq_5_to_7. `count` must be
// at least 1, since seq_1_to_0 counts down and yields two rows. Ids must stay below 1000000,
// because LPAD cuts longer ones to six digits and sale codes would repeat.
void addSales(int count, int first)
{
    const QString ids = QStringLiteral("seq_%1_to_%2").arg(first).arg(first + count - 1);
    sql(QStringLiteral("START TRANSACTION"));
    sql(QStringLiteral(
            "INSERT INTO banco.vendas (ID_VENDA, CODIGO_VENDA, DT_EMISSAO, RECEBIDO, TIPO_PAGAMENTO, "
            "NOMECLIENTE) SELECT seq, CONCAT('CX01', LPAD(seq, 6, '0')), '2010-03-14', '10,00', 'dinheiro', "
            "'cliente' FROM %1")
            .arg(ids));
    sql(QStringLiteral("INSERT INTO banco.vendas_itens (ID_VENDA, DESCR_PRODUTO, QTD_VENDIDA) "
                       "SELECT v.seq, CONCAT('Item ', i.seq), '1' FROM %1 v, seq_1_to_3 i")
            .arg(ids));
    // Payments are tied to the sale by its code, CX01000007 for id 7, where the items use the id;
    // both inserts must build that code alike.
    sql(QStringLiteral("INSERT INTO banco.entrada_saida (TIPO_PAGAMENTO, COD_VENDA, VALOR) "
                       "SELECT t.tipo, CONCAT('CX01', LPAD(seq, 6, '0')), '5,00' FROM %1, "
                       "(SELECT 'Dinheiro' AS tipo UNION ALL SELECT 'Cartao') t")
            .arg(ids));
    sql(QStringLiteral("COMMIT"));
}

// Also true when there are no sales at all, so they must be added before this is waited on.
bool allExported()
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM banco.vendas WHERE EXPORTADO = 'N'")) == u"0";
}

int counterValue()
{
    return scalar(QStringLiteral("SELECT MST_PROX FROM banco.acadmest WHERE MST_CADS = 'CTR'")).toInt();
}

// The text is matched anywhere in DESCRICAO, and a % or _ in it acts as a wildcard.
int remoteLogRows(const QString &prefix)
{
    return scalar(
               QStringLiteral("SELECT COUNT(*) FROM quarvio.LOG_TEF WHERE DESCRICAO LIKE '%1%'").arg(prefix))
        .toInt();
}

// `passes` must be in ascending order. With from 0, to 100 and passes at 20, 70 and 130, the gaps
// are 20, 50 and 30 (the last cut at 100), so the result is 50. With no passes it is the whole
// interval.
qint64 longestGap(const QList<QDateTime> &passes, const QDateTime &from, const QDateTime &to)
{
    qint64 longest = 0;
    QDateTime previous = from;
    for (const QDateTime &at : passes) {
        if (at < from) continue;
        longest = std::max(longest, previous.msecsTo(std::min(at, to)));
        if (at > to) return longest;
        previous = at;
    }
    return std::max(longest, previous.msecsTo(to));
}

// Throws when the query fails or gives no row, so that a broken query is never taken for a count
// of 0.
int legacyCount(testsupport::LegacyFixture &legacy, const QString &query)
{
    QSqlQuery q(legacy.direct());
    if (!q.exec(query) || !q.next()) throw std::runtime_error("legacy query failed: " + query.toStdString());
    return q.value(0).toInt();
}

void checkExport(Result &r, testsupport::LegacyFixture &legacy, int count)
{
    // Rows minus distinct values gives the surplus: three rows with two note numbers add 1. A row
    // that repeats both its note and its control number is counted here and again below.
    r.salesTwice +=
        legacyCount(legacy, QStringLiteral("SELECT COUNT(*) - COUNT(DISTINCT NRO_NOTA) FROM VENDDEVO"));
    r.salesTwice +=
        legacyCount(legacy, QStringLiteral("SELECT COUNT(*) - COUNT(DISTINCT CONTROLE) FROM VENDDEVO"));
    // `count` must cover every sale exported since the tables were recreated, as a surplus would
    // make this difference negative.
    r.salesMissing +=
        count - legacyCount(legacy, QStringLiteral("SELECT COUNT(DISTINCT NRO_NOTA) FROM VENDDEVO"));
    // A sale that arrived without exactly three items and two payments, the shape addSales gives
    // it, counts as missing too.
    r.salesMissing += legacyCount(
        legacy, QStringLiteral("SELECT COUNT(*) FROM VENDDEVO d WHERE (SELECT COUNT(*) FROM VENDITEM i WHERE "
                               "i.CONTROLE = d.CONTROLE) <> 3 "
                               "OR (SELECT COUNT(*) FROM DADOSVENDA p WHERE p.NUMCTRL = d.CONTROLE) <> 2"));
    const int stray = legacyCount(
        legacy,
        QStringLiteral(
            "SELECT (SELECT COUNT(*) FROM VENDITEM WHERE CONTROLE <> 0 AND CONTROLE NOT IN (SELECT CONTROLE "
            "FROM VENDDEVO)) + (SELECT COUNT(*) FROM DADOSVENDA WHERE NUMCTRL <> 0 AND NUMCTRL NOT IN "
            "(SELECT "
            "CONTROLE FROM VENDDEVO))"));
    if (stray > 0) {
        r.salesTwice += stray;
        r.notes << QStringLiteral("%1 linhas soltas no sistema antigo").arg(stray);
    }
    // Control number 0 is no sale's: the check of the tables' transactions, cut off by a kill on
    // tables without them, leaves its rows (one set at most: no check runs over them again).
    const int probe = legacyCount(
        legacy,
        QStringLiteral("SELECT (SELECT COUNT(*) FROM VENDDEVO WHERE CONTROLE = 0) + (SELECT COUNT(*) FROM "
                       "VENDITEM WHERE CONTROLE = 0) + (SELECT COUNT(*) FROM DADOSVENDA WHERE NUMCTRL = 0)"));
    // One set is a row in each of the three tables, so 5 rows add 2.
    if (probe > 3) {
        r.salesTwice += probe - 3;
        r.notes << QStringLiteral("%1 linhas de CONTROLE 0: mais de uma verificação deixada").arg(probe);
    } else if (probe > 0) {
        r.notes << QStringLiteral("%1 linhas de CONTROLE 0 de uma verificação cortada").arg(probe);
    }
    const int waiting =
        scalar(QStringLiteral("SELECT COUNT(*) FROM banco.vendas WHERE EXPORTADO = 'N'")).toInt();
    // Only noted: a sale that never arrived is already in salesMissing, and one that arrived but
    // is still marked 'N' shows up nowhere else.
    if (waiting > 0) r.notes << QStringLiteral("%1 vendas ainda não exportadas").arg(waiting);
}

QString onDriver(const QString &scenario, const QString &driver)
{
    return driver == u"sqlite" ? scenario : scenario + QStringLiteral(" [%1]").arg(driver);
}

// The result holds only the variables set here; a caller may add its own before starting the
// program.
QProcessEnvironment preloadedFaults(const Program &p, const QStringList &watched, const QString &stepsFile,
                                    int killAt)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PRJTRAY_CRASHPOINT));
    // As the kernel names them (/proc/self/fd): a temporary folder reached through a link
    // would otherwise match no step on a descriptor.
    const auto canonical = [](const QStringList &paths) {
        QStringList out;
        for (const QString &path : paths) {
            // QFileInfo gives an empty file name for a path ending in '/', so the slash is taken
            // off first and put back at the end.
            const bool folderItself = path.endsWith(u'/');
            const QFileInfo info(folderItself ? path.chopped(1) : path);
            // Only the parent folder is resolved, so the last name may be a file that does not
            // exist yet. If the parent is missing, canonicalPath is empty and the path goes in as
            // given.
            const QString folder = QDir(info.absolutePath()).canonicalPath();
            out << (folder.isEmpty()
                        ? path
                        : folder + u'/' + info.fileName() + (folderItself ? QStringLiteral("/") : QString()));
        }
        // The list is split by ':', so no path in it may contain one.
        return out.join(u':');
    };
    env.insert(QStringLiteral("PRJTRAY_FAULT_PATHS"), canonical(watched));
    env.insert(QStringLiteral("PRJTRAY_FAULT_SKIP"),
               canonical({p.path(QStringLiteral("prjTray.log")), p.path(QStringLiteral("prjTray.lock")),
                          p.path(QStringLiteral("prjTray-"))})); // the status socket
    env.insert(QStringLiteral("PRJTRAY_FAULT_STEPS"), stepsFile);
    env.insert(QStringLiteral("PRJTRAY_FAULT_KILL_AT"), QString::number(killAt));
    return env;
}

} // namespace faults
