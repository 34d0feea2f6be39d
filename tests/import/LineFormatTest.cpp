/*
 * Checks how import files are cut into lines and lines into fields, how a folder is listed, and
 * how file names pass between bytes and QString. Lines are split both from a whole array with
 * splitLines and through LineSplitter, which takes the bytes in pieces through feed and needs one
 * closing finish to hand over a last line without a break. Its callback gets each line with a flag
 * telling whether the line was cut at the cap. Both ways must give the same lines for files whose
 * lines stay under that cap.
 */
#include "LineFormat.h"
#include "FileOps.h"
#include "ListarArquivos.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace prjtray;

// A semicolon ends a field instead of separating two, so A;B;C asked for 4 fields gives A, B and
// two empty ones. In each case the result has exactly `count` entries: short lines are filled up
// with empty fields, surplus fields are left out.
TEST(LineFormat, fieldsEndAtEverySemicolon)
{
    struct Case {
        const char *name;
        QByteArray line;
        int count;
        QList<QByteArray> expected;
    } cases[] = {
        {"text after the last separator is no field", "A;B;C", 4, {"A", "B", "", ""}},
        {"a terminated last field", "A;B;C;", 4, {"A", "B", "C", ""}},
        {"blanks belong to the field", " A ;", 2, {" A ", ""}},
        {"fewer separators than fields", "1;2;", 5, {"1", "2", "", "", ""}},
        {"an empty line", "", 3, {"", "", ""}},
        {"fields beyond the count are ignored", "a;b;c;d;", 2, {"a", "b"}},
        {"no quoting", "\"a;b\";c;", 3, {"\"a", "b\"", "c"}},
        {"a NUL byte stays in its field", QByteArray("a\0b;c;", 6), 2, {QByteArray("a\0b", 3), "c"}},
    };
    for (const Case &c : cases) {
        QList<QByteArray> fields;
        // The fields are views that own no bytes, so the line must outlive them. They are copied
        // here to be compared with the expected list.
        for (QByteArrayView f : splitFields(c.line, c.count)) fields << f.toByteArray();
        EXPECT_EQ(fields, c.expected) << c.name;
    }
}

// CR LF is one break, a lone CR or LF one each. A break ends a line and does not open the next, so
// a file of one LF holds one empty line and an empty file holds none.
TEST(LineFormat, linesEndAtCrLfLfOrCr)
{
    struct Case {
        const char *name;
        QByteArray file;
        QList<QByteArray> expected;
    } cases[] = {
        {"mixed breaks", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a final break adds no line", "a\r\nb\r\n", {"a", "b"}},
        {"empty lines inside stay", "a\n\n\r\nb", {"a", "", "", "b"}},
        {"CR CR LF is an empty line between", "a\r\r\nb", {"a", "", "b"}},
        {"an empty file", "", {}},
        {"one break", "\n", {""}},
        {"a lone CR at the end", "a\r", {"a"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(splitLines(c.file), c.expected) << c.name;
        // The same lines when the file comes in pieces, a CR and its LF in different ones.
        for (qsizetype piece : {1, 2, 3}) {
            // In pieces of 1 the LF arrives in a later feed than its CR. The splitter has to
            // remember the CR between calls, or that LF would come out as an extra empty line.
            QList<QByteArray> streamed;
            LineSplitter splitter;
            const auto add = [&streamed](const QByteArray &line, bool cut) {
                EXPECT_FALSE(cut);
                streamed.append(line);
            };
            // The last piece is shortened to what is left, since sliced must stay inside the view:
            // the 8 bytes of the first case go in as 3, 3 and 2.
            for (qsizetype at = 0; at < c.file.size(); at += piece)
                splitter.feed(QByteArrayView(c.file).sliced(at, std::min(piece, c.file.size() - at)), add);
            splitter.finish(add);
            EXPECT_EQ(streamed, c.expected) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(LineFormat, aLineOfOneMegabyte_splitsRight)
{
    // With its other fields the line is longer than LineSplitter's default cap, yet splitLines
    // returns it whole: the cap holds for the streamed splitter only.
    const QByteArray big(1024 * 1024, 'x');
    const QByteArray file = "REF1;" + big + ";fim;\r\nproxima;\r\n";
    const QList<QByteArray> lines = splitLines(file);
    ASSERT_EQ(lines.size(), 2);
    const QList<QByteArrayView> fields = splitFields(lines[0], 18);
    EXPECT_EQ(fields[0], "REF1");
    EXPECT_EQ(fields[1].size(), big.size());
    EXPECT_EQ(fields[2], "fim");
}

// The streamed splitter holds no more than its cap of one line: the rest of a longer line is
// dropped as it comes, and the next line after its break is whole.
TEST(LineFormat, aLineLongerThanTheCap_comesOutCutAtTheCap_andTheNextLineWhole)
{
    struct Case {
        const char *name;
        QByteArray file;
        // The bool is the cut flag expected with the line.
        QList<QPair<QByteArray, bool>> expected;
    } cases[] = {
        {"exactly the cap is whole", "abcd\nxy", {{"abcd", false}, {"xy", false}}},
        {"one byte more is cut", "abcde\nxy", {{"abcd", true}, {"xy", false}}},
        {"a long line with CR LF", "abcdefghij\r\nxy\r\n", {{"abcd", true}, {"xy", false}}},
        {"a long last line without a break", "xy\nabcdefghij", {{"xy", false}, {"abcd", true}}},
        {"a long line ending in a lone CR", "abcdefgh\rxy", {{"abcd", true}, {"xy", false}}},
        {"two long lines in a row", "abcdef\n123456\n", {{"abcd", true}, {"1234", true}}},
        {"an empty line after a long one", "abcdef\n\nxy", {{"abcd", true}, {"", false}, {"xy", false}}},
    };
    for (const Case &c : cases) {
        // Pieces of 1 bring the cap, the first byte beyond it and the break in separate calls; 64
        // is longer than each of these files, so they arrive in one.
        for (qsizetype piece : {1, 3, 64}) {
            QList<QPair<QByteArray, bool>> streamed;
            // With a cap of 4, abcde comes out as abcd, flagged, and the e is dropped. A full
            // buffer alone must not set the flag: abcd followed by LF is whole, and only a fifth
            // byte of the same line makes it cut.
            LineSplitter splitter(4);
            const auto add = [&streamed](const QByteArray &line, bool cut) { streamed.append({line, cut}); };
            for (qsizetype at = 0; at < c.file.size(); at += piece)
                splitter.feed(QByteArrayView(c.file).sliced(at, std::min(piece, c.file.size() - at)), add);
            splitter.finish(add);
            EXPECT_EQ(streamed, c.expected) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(LineFormat, theImportsCapIsOneMebibyte)
{
    const QByteArray file = QByteArray(3 * 1024 * 1024, 'x') + "\nnext";
    LineSplitter splitter;
    QList<qsizetype> sizes;
    bool firstCut = false;
    const auto add = [&](const QByteArray &line, bool cut) {
        // The flag is taken for the first line only, so this test has to come before the size is
        // appended.
        if (sizes.isEmpty()) firstCut = cut;
        sizes << line.size();
    };
    for (qsizetype at = 0; at < file.size(); at += 64 * 1024)
        splitter.feed(QByteArrayView(file).sliced(at, std::min<qsizetype>(64 * 1024, file.size() - at)), add);
    splitter.finish(add);
    EXPECT_EQ(sizes, QList<qsizetype>({1024 * 1024, 4}));
    EXPECT_TRUE(firstCut);
}

// Compared in upper case, lote_a, Lote_B and LOTE_C stand in the order A, B, C; compared by their
// bytes they would come out the other way round.
TEST(ListarArquivos, listsFilesOnly_inTheOrderOfUpperCasedNames_hiddenIncluded)
{
    QTemporaryDir dir;
    for (const char *name : {"LOTE_C", "lote_a", ".oculto", "Lote_B", "sem_ponto", "b.txt"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QDir(dir.path()).mkpath(QStringLiteral("sub/inner"));
    QFile inner(dir.filePath(QStringLiteral("sub/arquivo")));
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));

    // The list starts with an entry to show that the call replaces the content and does not append
    // to it.
    QStringList list{QStringLiteral("stale entry")};
    ListarArquivos(dir.path(), false, list);
    QStringList names;
    for (const QString &path : list) names << path.mid(dir.path().size() + 1);
    EXPECT_EQ(names, QStringList({".oculto", "b.txt", "lote_a", "Lote_B", "LOTE_C", "sem_ponto"}));

    // A folder that does not exist empties the list, so the six paths of the call before are not
    // taken for its content.
    ListarArquivos(dir.filePath(QStringLiteral("missing")), false, list);
    EXPECT_TRUE(list.isEmpty());
}

// True only if all the bits asked for are set: faDirectory alone does not satisfy faDirectory |
// faHidden, and asking for 0 is satisfied by faArchive.
TEST(ListarArquivos, temAtributo)
{
    EXPECT_TRUE(TemAtributo(faDirectory | faHidden, faDirectory));
    EXPECT_FALSE(TemAtributo(faArchive | faHidden, faDirectory));
    EXPECT_TRUE(TemAtributo(faArchive, 0));
    EXPECT_FALSE(TemAtributo(faDirectory, faDirectory | faHidden));
}

// A file name may hold bytes that are not valid UTF-8. They must survive the way to QString and
// back, or the path would no longer name the same file.
TEST(NativePath, everyByteStringRoundTrips_andValidUtf8ReadsAsItsCharacters)
{
    EXPECT_EQ(pathFromNative("caf\xC3\xA9"), QStringLiteral("café"));
    EXPECT_EQ(nativePath(QStringLiteral("café")), QByteArray("caf\xC3\xA9"));
    const QByteArray samples[] = {"caf\xE9", "\xFF\xFE", "a\xC3", "\xED\xA0\x80", "\xF0\x9F\x98\x80 ok",
                                  "\xC0\xAF"};
    for (const QByteArray &bytes : samples)
        EXPECT_EQ(nativePath(pathFromNative(bytes)), bytes) << bytes.toHex().toStdString();
    QByteArray all;
    // Starts at 1 because a NUL cannot occur in a file name.
    for (int b = 1; b < 256; ++b) all += char(b);
    EXPECT_EQ(nativePath(pathFromNative(all)), all);
}
