#include "Log.h"

#include <gtest/gtest.h>

using prjtray::Log;

TEST(Log, oneLine_escapesLineBreaksAndControlCharacters_andKeepsTheRest)
{
    struct Case {
        const char *name;
        QString input;
        QString expected;
    } cases[] = {
        {"CR LF, LF, CR", QStringLiteral("a\r\nb\nc\rd"), QStringLiteral("a\\nb\\nc\\rd")},
        {"tab and escape", QStringLiteral("x\ty\x1b[2J"), QStringLiteral("x\\x09y\\x1b[2J")},
        {"DEL and a C1 code", QStringLiteral("a\x7f") + QChar(0x9B) + u'b', QStringLiteral("a\\x7f\\x9bb")},
        {"placeholders and accents stay", QStringLiteral("lote%1%2.txt ção"),
         QStringLiteral("lote%1%2.txt ção")},
    };
    for (const Case &c : cases) EXPECT_EQ(Log::oneLine(c.input), c.expected) << c.name;
}
