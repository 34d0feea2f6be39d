/*
 * Runs IniFile over hand-made text and over real files in a temporary folder that goes away with
 * each test. The parsing tests hand bytes straight to parse and look values up by section and key.
 * The file tests chain createNew and load on one path, so what was written is checked both as raw
 * bytes and as read back. Failures come in two kinds: createNew returns false when the file is
 * already there, while a path that cannot be written or read throws FileError.
 */
#include "IniFile.h"
#include "FileOps.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace prjtray;

TEST(IniFile, handWrittenFile_readsLikeTheProfileFunctions)
{
    // Mixes a byte order mark, both line endings, blanks and repeats in one text. "[ hostname ]"
    // is found as HostName because names are trimmed and compared without case, and the first of
    // two equal keys or sections wins. Only a matching pair of quotes is taken off, so k1 keeps
    // both of its marks, and the semicolon in AB;CD starts no comment.
    const QByteArray text = "\xEF\xBB\xBF; written by hand\r\n"
                            "[ hostname ]\r\n"
                            "  HOSTNAME  =  db.loja.local  \r\n"
                            "HostName=second key loses\r\n"
                            "[DataBase]\n"
                            "database=\"banco\"\n"
                            "[User_Name]\n"
                            "User_Name='caixa 1'\n"
                            "[PassWord]\n"
                            "PassWord=AB;CD\n"
                            "[DataBase]\n"
                            "DataBase=second section loses\n"
                            "[Quoted]\n"
                            "k1=\"unbalanced'\n"
                            "k2=\"\"\n";
    const IniFile ini = IniFile::parse(text);
    struct Case {
        const char *section;
        const char *key;
        const char *expected;
    } cases[] = {
        {"HostName", "HostName", "db.loja.local"},
        {"DATABASE", "DataBase", "banco"},
        {"User_Name", "user_name", "caixa 1"},
        {"PassWord", "PassWord", "AB;CD"},
        {"Quoted", "k1", "\"unbalanced'"},
        {"Quoted", "k2", ""},
        {"Missing", "Missing", ""},
        {"HostName", "Missing", ""},
    };
    for (const Case &c : cases) {
        const QString value = ini.value(QLatin1StringView(c.section), QLatin1StringView(c.key));
        EXPECT_EQ(value, QString::fromUtf8(c.expected)) << c.section << "/" << c.key;
        EXPECT_FALSE(value.isNull()) << "a missing value reads as empty, not null";
    }
}

TEST(IniFile, windows1252Bytes_areReadAsTheirCharacters)
{
    // The byte E3 followed by "o" is not valid UTF-8, so the text can only give "ã" when it is
    // read as Windows-1252.
    const IniFile ini = IniFile::parse("[User_Name]\nUser_Name=Jo\xE3o\n");
    EXPECT_EQ(ini.value(QStringLiteral("User_Name"), QStringLiteral("User_Name")), QStringLiteral("João"));
}

TEST(IniFile, newFile_isWrittenInOrderForItsOwnerOnly_andNeverReplaced)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prjTray.ini"));
    const QList<IniFile::Entry> entries = {
        {QStringLiteral("HostName"), QStringLiteral("HostName"), QStringLiteral("localhost")},
        {QStringLiteral("DataBase"), QStringLiteral("DataBase"), QStringLiteral("NFE")},
    };
    ASSERT_TRUE(IniFile::createNew(path, entries));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("[HostName]\nHostName=localhost\n[DataBase]\nDataBase=NFE\n"));
    // The mask covers owner, user, group and other, so a single group or other bit fails the
    // comparison. Qt reports the owner's rights a second time as those of the current user, hence
    // the four flags.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ReadUser | QFileDevice::WriteUser);

    // A different entry is offered, so the load below would show it if the existing file had been
    // touched.
    EXPECT_FALSE(IniFile::createNew(path, {{QStringLiteral("X"), QStringLiteral("X"), QStringLiteral("Y")}}));
    EXPECT_EQ(IniFile::load(path).value(QStringLiteral("HostName"), QStringLiteral("HostName")),
              QStringLiteral("localhost"));
    // Hidden files are counted too, since a temporary file may have a name that starts with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

TEST(IniFile, unreadableOrUnwritable_isReportedWithThePath)
{
    QTemporaryDir dir;
    // Neither "no" nor "such" exists, and createNew does not make them.
    const QString missingFolder = dir.filePath(QStringLiteral("no/such/prjTray.ini"));
    EXPECT_THROW(
        IniFile::createNew(missingFolder, {{QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("B")}}),
        FileError);

    const QString folderAsFile = dir.path(); // a directory cannot be read as a file
    try {
        IniFile::load(folderAsFile);
        ADD_FAILURE() << "no error";
    } catch (const FileError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(folderAsFile)) << e.what();
    }
}
