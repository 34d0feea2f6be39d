// The never-twice record as a file: what each form of it means, and that it stays small.
#include "ExportJournal.h"
#include "FileOps.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace prjtray;
using Note = ExportJournal::Note;

TEST(ExportJournal, eachFormOfTheRecord_readsAsTheNotesItLeavesOpen)
{
    struct Case {
        QByteArray text;
        bool readable;
        QList<ExportJournal::Entry> open;
    };
    const QList<Case> cases = {
        {"prjTray-export 2\nP 7 1001 000001\n", true, {{7, 1001, "000001", Note::Begun}}},
        {"prjTray-export 2\nP 7 1001 000001\nD 7\nP 8 1002 000002\n",
         true,
         {{8, 1002, "000002", Note::Begun}}},
        {"prjTray-export 2\nX 7 1001 000001\nC 9 1003 000003\n",
         true,
         {{7, 1001, "000001", Note::Partial}, {9, 1003, "000003", Note::Complete}}},
        // An earlier version's record: its P may be half written, its M only lacks the mark.
        {"prjTray-export 1\nP 7 1001 000001\nM 5\n",
         true,
         {{5, 0, "", Note::Complete}, {7, 1001, "000001", Note::Partial}}},
        // A settling torn by a crash: the note stays open and is resolved again.
        {"prjTray-export 2\nP 7 1001 000001\nD", true, {{7, 1001, "000001", Note::Begun}}},
        // A beginning torn before it was synced: its header was never written.
        {"prjTray-export 2\nP 7 1001 000001\nD 7\nP 8 10", true, {}},
        // Unsynced lines lost in a power cut (zeros where they were): passed over.
        {QByteArray("prjTray-export 2\nP 7 1001 000001\nP 8 1002 000002\n\0\0\0\0\nD 8\n", 58),
         true,
         {{7, 1001, "000001", Note::Begun}}},
        {"prjTray-export 2\nP sete 1001 000001\nD 7\n", true, {}},
        // A line break in a note number is escaped, and so is the escape.
        {"prjTray-export 2\nP 7 1001 A%0AB%25%0D\n", true, {{7, 1001, "A\nB%\r", Note::Begun}}},
        // A synced beginning after an unreadable line: not what a crash leaves.
        {"prjTray-export 2\nD\nP 7 1001 000001\n", false, {}},
        {"prjTray-export 3\n", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        QMap<int, ExportJournal::Entry> open;
        EXPECT_EQ(ExportJournal::parse(c.text, open), c.readable) << c.text.constData();
        if (c.readable) {
            EXPECT_EQ(open.values(), c.open) << c.text.constData();
        }
    }
}

TEST(ExportJournal, growsByOneLineASale_andIsCutBackOnceNothingIsOpen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prjTray.export"));
    ExportJournal record(path);
    record.load();
    ASSERT_TRUE(QFile::exists(path));
    int id = 1;
    while (QFile(path).size() < ExportJournal::compactBytes) {
        record.begin({id, 1000 + id, QStringLiteral("000001")});
        record.settle(id++);
    }
    record.begin({id, 1000 + id, QStringLiteral("000001")});
    EXPECT_LT(QFile(path).size(), 100) << "cut back to the entry just begun";

    // A mark that never comes keeps its entry through a rewrite.
    while (QFile(path).size() < ExportJournal::compactBytes) {
        record.begin({++id, 1000 + id, QStringLiteral("000001")});
        record.settle(id);
    }
    record.begin({++id, 1000 + id, QStringLiteral("000001")});
    ExportJournal again(path);
    again.load();
    EXPECT_EQ(again.open().keys(), QList<int>({record.open().firstKey(), id}));
    EXPECT_LT(QFile(path).size(), 100);
}

TEST(ExportJournal, anEarlierVersionsRecordOrATornLine_isRewrittenInTodaysForm)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prjTray.export"));
    for (const QByteArray &text : {QByteArray("prjTray-export 1\nP 7 1001 000001\n"),
                                   QByteArray("prjTray-export 2\nP 7 1001 000001\nD 7\nD"),
                                   QByteArray("prjTray-export 2\nP 7 1001 000001\n\0\0\nD 7\n", 40)}) {
        writeFileAtomically(path, text, 0600, Replace::Always);
        ExportJournal record(path);
        record.load();
        record.begin({8, 1002, QStringLiteral("000002")});
        ExportJournal again(path);
        again.load();
        EXPECT_EQ(again.open().keys(), record.open().keys()) << text.constData();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray rewritten = file.readAll();
        EXPECT_TRUE(rewritten.startsWith("prjTray-export 2\n"));
        EXPECT_FALSE(rewritten.contains('\0'));
    }
}

TEST(ExportJournal, aNoteNumberWithALineBreak_comesBackAsItWasWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prjTray.export"));
    ExportJournal record(path);
    record.load();
    record.begin({7, 1001, QStringLiteral("12\n%0A 3")});
    record.begin({8, 1002, QStringLiteral("000002")});
    ExportJournal again(path);
    again.load();
    EXPECT_EQ(again.open(), record.open());
}
