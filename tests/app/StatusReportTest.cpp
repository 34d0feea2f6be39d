/*
 * Feeds JSON answers to statusReportText and statusReportJson and checks what they print. One
 * answer is full of control and bidirectional characters, the other is ordinary Portuguese text.
 * The first must come out with those characters spelled as visible escapes, the second with its
 * accents untouched. Log::shownEscaped decides which characters count as plain, so these tests
 * follow whatever that rule says.
 */
#include "StatusReport.h"
#include "Log.h"

#include <QJsonDocument>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>

using namespace prjtray;
using namespace Qt::StringLiterals;

namespace {

// An answer as a crafted status server could send it: terminal escapes (a title change, a
// clear screen, a CSI in its one-byte C1 form), a line break, a line separator and
// bidirectional controls, in every free string and in a key.
const QByteArray crafted = R"({
    "state": "warning", "exit_code": 1,
    "version": "1.0\u001b]0;pwned\u0007\u202e",
    "running_since": "\u001b[31m2026-01-01T00:00:00Z",
    "remote_log": "fora", "remote_log_problem": "\u2066tls\u2069\u009b31m",
    "last_error": {"message": "falhou\r\n\u001b[2Jestado: ok\u2028x", "at": "nunca"},
    "\u001b[2J\u200f": "\u202a\u202b\u202c\u202d\u061c\u200e\u2067\u2068\u2029\u007f"
})";

QJsonObject answer()
{
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(crafted, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return object;
}

bool plain(const QString &line)
{
    return std::none_of(line.begin(), line.end(), [](QChar c) { return Log::shownEscaped(c.unicode()); });
}

} // namespace

TEST(StatusReport, aCraftedAnswer_printsAsText_withEveryStringEscaped_oneItemALine)
{
    const QString text = statusReportText(answer());
    ASSERT_TRUE(text.endsWith(u'\n'));
    // The final newline goes first, otherwise split would add an empty thirteenth entry.
    const QStringList lines = text.chopped(1).split(u'\n');
    for (const QString &line : lines) EXPECT_TRUE(plain(line)) << line.toStdString();
    struct Case {
        const char *item;
        QString line;
    } cases[] = {
        {"version", u"versão: 1.0\\x1b]0;pwned\\x07\\u202e"_s},
        {"a date that is none", u"em execução desde: nenhuma"_s},
        {"remote log", u"log remoto: fora desde nenhuma (\\u2066tls\\u2069\\x9b31m)"_s},
        {"last error", u"último erro: falhou\\n\\x1b[2Jestado: ok\\u2028x (nenhuma)"_s},
    };
    for (const Case &c : cases) EXPECT_TRUE(lines.contains(c.line)) << c.item << '\n' << text.toStdString();
    EXPECT_EQ(lines.size(), 12) << text.toStdString();
}

TEST(StatusReport, aCraftedAnswer_printsAsJson_inPlainCharacters_thatReadBackTheSame)
{
    const QJsonObject object = answer();
    const QByteArray json = statusReportJson(object);
    ASSERT_TRUE(json.endsWith('\n'));
    const QString body = QString::fromUtf8(json.chopped(1));
    EXPECT_TRUE(plain(body)) << json.toStdString();
    EXPECT_TRUE(body.contains(u"\\u001b]0;pwned\\u0007\\u202e"_s)) << json.toStdString();
    EXPECT_TRUE(body.contains(u"\\u2028"_s) && body.contains(u"\\u009b"_s) && body.contains(u"\\u007f"_s));
    QJsonParseError error{};
    EXPECT_EQ(QJsonDocument::fromJson(json, &error).object(), object) << error.errorString().toStdString();
}

TEST(StatusReport, anOrdinaryAnswer_keepsItsAccents_asJsonAndAsText)
{
    const QJsonObject object{
        {u"state"_s, u"ok"_s},
        {u"exit_code"_s, 0},
        {u"version"_s, u"1.2"_s},
        {u"last_error"_s, QJsonObject{{u"message"_s, u"conexão recusada"_s}, {u"at"_s, u"x"_s}}}};
    // QJsonObject keeps its keys sorted, so exit_code comes out first although state was put in
    // first.
    EXPECT_EQ(statusReportJson(object),
              u"{\"exit_code\":0,\"last_error\":{\"at\":\"x\",\"message\":\"conexão recusada\"},"
              "\"state\":\"ok\",\"version\":\"1.2\"}\n"_s.toUtf8());
    const QString text = statusReportText(object);
    EXPECT_TRUE(text.startsWith(u"estado: ok\nversão: 1.2\n"_s)) << text.toStdString();
    // "x" is no date, so the time in brackets becomes nenhuma.
    EXPECT_TRUE(text.contains(u"\núltimo erro: conexão recusada (nenhuma)\n"_s)) << text.toStdString();
}
