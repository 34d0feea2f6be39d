/*
 * Imports client files made of lines with 25 fields separated by semicolons and checks the rows
 * that end up in `banco.clientes`. Each test writes files into `clientes/`, runs importClients()
 * and reads the table back, in some cases also the error file or the log. Most lines come from
 * clientLine, which fills the fields with recognisable values and lets a test replace the few it
 * is about. Two tests change state of the whole process, the time zone and the open log, and put
 * it back with a scope guard.
 */
#include "ImportFixture.h"
#include "Log.h"

#include <QScopeGuard>

#include <ctime>

namespace {

// A client line of 25 fields; `overrides` replaces fields by their 1-based number.
QByteArray clientLine(const QMap<int, QByteArray> &overrides)
{
    QList<QByteArray> f;
    // Field n holds the text "c" and n, so a value found in the wrong column tells which field it
    // came from.
    for (int i = 1; i <= 25; ++i) f << "c" + QByteArray::number(i);
    f[0] = "000001";
    f[12] = "PR";
    f[18] = "14/03/1980";
    f[21] = "01/02/2020";
    // Field 25 must be blank for a normal import: an asterisk there deletes the client.
    f[24] = "";
    // The keys count from 1 as the fields do, the list from 0, hence the minus 1. Keys must stay
    // within 1 to 25.
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) f[it.key() - 1] = it.value();
    return f.join(';') + ';';
}

} // namespace

class ClientImportTest : public ImportFixture {};

TEST_F(ClientImportTest, balanceOnInsertOnly_field15Ignored_andDatesKeptWhenBad)
{
    // Both lines have code 000001, so the first inserts the client and the second updates it. The
    // second also brings a day that does not exist, 31/02, and an empty date.
    folder.writeFile(
        QStringLiteral("clientes/a.txt"),
        clientLine({{14, "1500,00"}, {15, "ignorado"}}) + "\r\n" +
            clientLine({{2, "Novo Nome"}, {14, "2000,00"}, {15, "outro"}, {19, "31/02/1980"}, {22, ""}}) +
            "\r\n");
    importClients();
    // Field 14 fills both the limit and the balance on insert, but an update changes the limit
    // alone: 2000,00 against 1500,00. The dates of the first line survive the bad ones of the
    // second, and c16 shows that the remarks come from field 16, not from field 15.
    EXPECT_EQ(
        sql(QStringLiteral("SELECT CONCAT_WS('|', CODIGO, NOME, LIMITE_CREDITO, SALDO_DISPONIVEL, "
                           "DATE(DATA_NASCIMENTO), DATE(DATA_CADASTRO), OBSERVACOES) FROM banco.clientes")),
        QStringLiteral("000001|Novo Nome|2000,00|1500,00|1980-03-14|2020-02-01|c16"));
    EXPECT_TRUE(ui.messages.isEmpty());
}

TEST_F(ClientImportTest, aDateWhoseMidnightTheLocalClockSkips_isStoredAtMidnight)
{
    // Brazil's summer time began at midnight: 00:00 of 04/11/2018 never happened in São Paulo.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "America/Sao_Paulo");
    ::tzset();
    // TZ belongs to the whole process, so it is restored however the test ends. A variable that
    // was not set is removed again rather than set to an empty text.
    const auto restore = qScopeGuard([&zone] {
        zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
        ::tzset();
    });
    folder.writeFile(QStringLiteral("clientes/a.txt"),
                     clientLine({{19, "04/11/2018"}, {22, "04/11/2018"}}) + "\r\n");
    importClients();
    // A conversion through local time would move the missing midnight to 01:00 or reject the date.
    EXPECT_EQ(
        sql(QStringLiteral("SELECT CONCAT_WS('|', DATA_NASCIMENTO, DATA_CADASTRO) FROM banco.clientes")),
        QStringLiteral("2018-11-04 00:00:00|2018-11-04 00:00:00"));
}

// A date without a year, or with two digits, is placed by the import's clock, not the wall's.
TEST_F(ClientImportTest, aShortDate_isPlacedByTheImportsClock)
{
    now = QDateTime(QDate(2031, 5, 6), QTime(12, 0));
    folder.writeFile(QStringLiteral("clientes/a.txt"),
                     clientLine({{19, "14/03"}, {22, "14/03/80"}}) + "\r\n");
    importClients();
    // Without a year, 14/03 takes the clock's 2031. The two digits 80 fall in the clock's century
    // and give 2080, not 1980.
    EXPECT_EQ(sql(QStringLiteral(
                  "SELECT CONCAT_WS('|', DATE(DATA_NASCIMENTO), DATE(DATA_CADASTRO)) FROM banco.clientes")),
              QStringLiteral("2031-03-14|2080-03-14"));
}

TEST_F(ClientImportTest, aLineWith13Separators_leavesTheLaterFieldsEmpty)
{
    // A field counts when a separator closes it. The 13th separator closes PR, so 1500,00 after it
    // is an unfinished 14th field and the credit limit stays empty.
    folder.writeFile(QStringLiteral("clientes/a.txt"), "000002;Nome;;;;;;;;;;;PR;1500,00\r\n");
    importClients();
    EXPECT_EQ(sql(QStringLiteral("SELECT CONCAT_WS('|', CODIGO, UF, LIMITE_CREDITO, OBSERVACOES, STATUS, "
                                 "IFNULL(DATA_NASCIMENTO, 'sem data')) FROM banco.clientes")),
              QStringLiteral("000002|PR||||sem data"));
}

TEST_F(ClientImportTest, aCodeLongerThanSix_isStoredCut_importedTwiceStaysOneRow_andItsDeletionRemovesIt)
{
    const QByteArray line = clientLine({{1, "12345678"}, {2, "Longo"}});
    folder.writeFile(QStringLiteral("clientes/a.txt"), line + "\r\n");
    importClients();
    // The code must be cut before the client is looked up. A search for 12345678 would not find
    // the stored 123456 and would try to insert it a second time.
    folder.writeFile(QStringLiteral("clientes/b.txt"), line + "\r\n");
    importClients();
    EXPECT_EQ(column(QStringLiteral("SELECT CODIGO FROM banco.clientes")), QStringList({"123456"}));
    // The deletion, too, comes with the long code and must find the row by its first six
    // characters.
    folder.writeFile(QStringLiteral("clientes/c.txt"), clientLine({{1, "12345678"}, {25, "*"}}) + "\r\n");
    importClients();
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.clientes")), QStringLiteral("0"));
}

TEST_F(ClientImportTest, refusedRow_isAnErrorLineWithoutMessage_andTheNextLineGoesOn)
{
    testsupport::TestServer::exec(
        QStringLiteral("ALTER TABLE banco.clientes ADD CONSTRAINT uf CHECK (UF <> 'XX')"));
    const QByteArray bad = clientLine({{1, "000009"}, {13, "XX"}});
    folder.writeFile(QStringLiteral("clientes/a.txt"), bad + "\n" + clientLine({{1, "000010"}}) + "\n");
    importClients();
    EXPECT_EQ(column(QStringLiteral("SELECT CODIGO FROM banco.clientes")), QStringList({"000010"}));
    // The error file repeats the refused line with the server's own text and ends in a carriage
    // return and line feed, although the imported file used plain line feeds.
    EXPECT_EQ(folder.readFile(QStringLiteral("clientes/erros/a.txt")),
              "Erro Processar Cliente Linha: " + bad +
                  " Erro: -->CONSTRAINT `uf` failed for `banco`.`clientes`\r\n");
    EXPECT_TRUE(ui.messages.isEmpty());
}

TEST_F(ClientImportTest, aFileInUtf8_isReadAsWindows1252_andTheLogSaysSoOnceForThatFile)
{
    prjtray::Log::open(folder.file(QStringLiteral("prjTray.log")), false);
    // The log is shared by the whole program, so it is closed even if a check ends the test early.
    const auto closeLog = qScopeGuard([] { prjtray::Log::close(); });
    // Two lines with UTF-8 names in one file, to show that the warning is given per file and not
    // per line.
    folder.writeFile(QStringLiteral("clientes/utf8.txt"),
                     clientLine({{1, "000001"}, {2, "Jo\xC3\xA3o da Concei\xC3\xA7\xC3\xA3o"}}) + "\r\n" +
                         clientLine({{1, "000002"}, {2, "Jos\xC3\xA9"}}) + "\r\n");
    folder.writeFile(QStringLiteral("clientes/cp1252.txt"),
                     clientLine({{1, "000003"}, {2, "Jo\xE3o da Concei\xE7\xE3o"}}) + "\r\n");
    importClients();
    // The two UTF-8 bytes C3 A3 of "ã" are read as two Windows-1252 characters, "Ã" and "£". The
    // name is stored that way, not repaired, while the file that really is Windows-1252 keeps its
    // "João".
    EXPECT_EQ(column(QStringLiteral("SELECT NOME FROM banco.clientes ORDER BY CODIGO")),
              QStringList({QStringLiteral("JoÃ£o da ConceiÃ§Ã£o"), QStringLiteral("JosÃ©"),
                           QStringLiteral("João da Conceição")}));
    const QString log = QString::fromUtf8(folder.readFile(QStringLiteral("prjTray.log")));
    EXPECT_EQ(log.count(QStringLiteral("parece estar em UTF-8")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(folder.file(QStringLiteral("clientes/utf8.txt")) +
                             QStringLiteral(" parece estar em UTF-8 e foi lido como Windows-1252")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\"ã\" ficou \"Ã£\""))) << log.toStdString();
    EXPECT_TRUE(ui.messages.isEmpty());
}
