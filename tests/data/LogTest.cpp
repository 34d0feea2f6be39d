#include "Log.h"

#include <QFile>
#include <QTemporaryDir>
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

TEST(Log, qtsOwnWarnings_goThroughTheLogEscaped_andTheirRepeatsAreCounted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prjTray.log"));
    Log::open(path, false);
    Log::takeQtMessages();
    for (int i = 0; i < 3; ++i) qWarning("QODBCResult::exec: Unable to execute statement\n\x1b[2J");
    Log::passEnded();
    Log::passEnded(); // a pass without it
    qInstallMessageHandler(nullptr);
    Log::close();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
        lines << line.mid(24); // past the time stamp
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Qt: QODBCResult::exec: Unable to execute statement\\n\\x1b[2J"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Cessou: Qt: QODBCResult::exec: Unable to execute "
                                                   "statement\\n\\x1b[2J (3 vezes desde ")))
        << lines[1].toStdString();
}
