/*
 * Checks that one log entry stays one line in the file, whatever the text holds and however a
 * write ends. The first two tests call the escaping directly; the others open a log on a temporary
 * path, write through it and read the file back. The log is shared by the whole process, so each
 * of those tests closes it before it ends, and one must also put back the Qt message handler, the
 * other the file size limit and its signal.
 */
#include "Log.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using prjtray::Log;
using namespace Qt::StringLiterals;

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
        {"line and paragraph separators", u"a\u2028b\u2029c"_s, u"a\\u2028b\\u2029c"_s},
        // "fdp.txt" shown as "txt.pdf": a right-to-left override, closed by a pop
        {"an override that turns a name around", u"nota\u202Efdp.txt\u202C"_s,
         u"nota\\u202efdp.txt\\u202c"_s},
        {"marks", u"\u061Ca\u200Eb\u200Fc"_s, u"\\u061ca\\u200eb\\u200fc"_s},
        {"embeddings and overrides, first to last", u"\u202A\u202B\u202D"_s, u"\\u202a\\u202b\\u202d"_s},
        {"isolates, first to last", u"\u2066x\u2067y\u2068z\u2069"_s, u"\\u2066x\\u2067y\\u2068z\\u2069"_s},
        {"neighbours of the escaped ranges stay", u"\u061B\u200D\u2010\u2027\u202F\u2065\u206A"_s,
         u"\u061B\u200D\u2010\u2027\u202F\u2065\u206A"_s},
        {"a character outside the BMP stays whole", u"caf\u00E9 \U0001F600"_s, u"caf\u00E9 \U0001F600"_s},
    };
    for (const Case &c : cases) EXPECT_EQ(Log::oneLine(c.input), c.expected) << c.name;
}

TEST(Log, oneLine_leavesNoCharacterThatItShowsEscaped)
{
    QString every;
    // Stops below the surrogates, so each code unit here is a whole character.
    for (char16_t c = 0; c < 0x3000; ++c) every += QChar(c);
    const QString shown = Log::oneLine(every);
    for (const QChar c : shown) EXPECT_FALSE(Log::shownEscaped(c.unicode())) << int(c.unicode());
}

TEST(Log, qtsOwnWarnings_goThroughTheLogEscaped_andTheirRepeatsAreCounted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prjTray.log"));
    Log::open(path, false);
    Log::takeQtMessages();
    // The same text three times: the first is written at once, the repeats are only counted.
    for (int i = 0; i < 3; ++i) qWarning("QODBCResult::exec: Unable to execute statement\n\x1b[2J");
    Log::passEnded();
    Log::passEnded(); // a pass without it
    // Qt's default handler comes back before the log closes, so later messages in this process do
    // not reach a closed log.
    qInstallMessageHandler(nullptr);
    Log::close();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
        lines << line.mid(24); // past the time stamp
    // Two lines for three warnings: the first warning itself, and one closing line that carries
    // the total of 3.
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
        // The text ends in a line break, so the split adds an empty last element and the sizes
        // checked below are one more than the lines.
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
    // A write at the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error as on a full disk.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = before;
    // Leaves room for ten more bytes. Only the soft limit is lowered, so it can be raised again
    // without special rights.
    full.rlim_cur = rlim_t(QFileInfo(path).size() + 10);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    Log::write(QStringLiteral("cortada pelo disco cheio"));
    // The file already stands at the limit, so nothing of this line gets in.
    Log::write(QStringLiteral("recusada inteira"));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);
    Log::write(QStringLiteral("segunda"));
    Log::write(QStringLiteral("terceira"));
    Log::close();

    lines = linesOf();
    // The old fragment, "primeira", the ten bytes, "segunda", "terceira" and the empty end. The
    // refused line leaves no trace, and the break that closes the ten bytes is written only once
    // there is room again.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[2].size(), 10) << "ten bytes of the cut line: " << lines[2].toStdString();
    EXPECT_EQ(lines[3].mid(24), "segunda");
    EXPECT_EQ(lines[4].mid(24), "terceira");
    EXPECT_TRUE(lines[5].isEmpty());
}
