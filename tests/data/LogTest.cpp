#include "Log.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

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

// A disk that fills up in the middle of a line (here: the file size limit, which cuts a write
// short the same way), or a log left by a process that died in a write: the fragment keeps a
// line of its own, and the next line is whole and starts with its time.
TEST(Log, aLineCutShortByAFullDisk_isNeverContinuedByTheNext)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prjTray.log"));
    const auto linesOf = [&] {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.endsWith('\n')) << bytes.toStdString();
        return bytes.split('\n');
    };

    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) &&
                    file.write("2024-01-01 10:00:00.000 morreu no mei") > 0);
    }
    Log::open(path, false);
    Log::write(QStringLiteral("primeira"));
    QList<QByteArray> lines = linesOf();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "2024-01-01 10:00:00.000 morreu no mei");
    EXPECT_EQ(lines[1].mid(24), "primeira");

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = before;
    full.rlim_cur = rlim_t(QFileInfo(path).size() + 10);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    Log::write(QStringLiteral("cortada pelo disco cheio"));
    Log::write(QStringLiteral("recusada inteira"));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);
    Log::write(QStringLiteral("segunda"));
    Log::write(QStringLiteral("terceira"));
    Log::close();

    lines = linesOf();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[2].size(), 10) << "ten bytes of the cut line: " << lines[2].toStdString();
    EXPECT_EQ(lines[3].mid(24), "segunda");
    EXPECT_EQ(lines[4].mid(24), "terceira");
    EXPECT_TRUE(lines[5].isEmpty());
}
