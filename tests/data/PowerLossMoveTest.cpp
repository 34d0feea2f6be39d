// A power cut at every durable step of putting a file in place: an import's error file written
// over the last one, an import file moved into processado on the same disk or on another file
// system. The disk keeps the file whole under one of its names: never none, never half of it.
#include "FileOps.h"
#include "PowerLossFileSystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace prjtray;
using testsupport::FileSystemInUse;
using testsupport::PowerLossFileSystem;
using testsupport::SimulatedCrash;

namespace {

std::optional<QByteArray> contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// Bigger than one buffer of the copy across file systems, and no two halves alike.
QByteArray importFile()
{
    QByteArray bytes(200 * 1024, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char('A' + i % 23 + i / 4096 % 3);
    return bytes;
}

class PowerLossMove : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_base.isValid());
        ASSERT_TRUE(QDir().mkpath(source()) && QDir().mkpath(processado()) && QDir().mkpath(erros()));
    }
    void TearDown() override
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_base.filePath(QStringLiteral("arquivo"))});
    }

    QString source() const { return m_base.filePath(QStringLiteral("produtos")); }
    QString processado() const { return source() + QStringLiteral("/processado"); }
    QString erros() const { return source() + QStringLiteral("/erros"); }

    // A folder on another file system than the import's: a tmpfs mounted for the test, else
    // /dev/shm; empty when there is neither.
    QString otherFileSystem()
    {
        const QString mountPoint = m_base.filePath(QStringLiteral("arquivo"));
        QDir().mkpath(mountPoint);
        m_mounted = QProcess::execute(QStringLiteral("mount"),
                                      {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                       QStringLiteral("size=4m"), QStringLiteral("tmpfs"), mountPoint}) == 0;
        if (m_mounted) return mountPoint;
        m_shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/prjtray-XXXXXX"));
        struct stat here {
        }, there{};
        if (!m_shm->isValid() || !statFile(source(), here) || !statFile(m_shm->path(), there) ||
            here.st_dev == there.st_dev)
            return {};
        return m_shm->path();
    }

    static void emptyFolders(const QStringList &folders)
    {
        for (const QString &folder : folders)
            for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
                ASSERT_TRUE(QFile::remove(folder + u'/' + name));
    }
    static void put(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(bytes) == bytes.size());
    }

    // `act` once to count its durable steps, then once crashing at each of them; after each
    // power cut, and after the power cut that follows the run that completed, `check` looks
    // at what the disk kept. Returns the count.
    int atEveryCrashPoint(const char *what, const QStringList &watched, const std::function<void()> &arrange,
                          const std::function<void()> &act, const std::function<void(bool completed)> &check)
    {
        int steps = 0;
        QStringList log;
        for (int crashAt = 0; crashAt == 0 || crashAt <= steps; ++crashAt) {
            SCOPED_TRACE(crashAt == 0 ? QStringLiteral("no crash").toStdString()
                                      : QStringLiteral("power cut at step %1 of %2, instead of: %3")
                                            .arg(crashAt)
                                            .arg(steps)
                                            .arg(log.value(crashAt - 1))
                                            .toStdString());
            arrange();
            PowerLossFileSystem disk;
            for (const QString &folder : watched) disk.watch(folder);
            disk.arm();
            disk.crashAt(crashAt);
            bool crashed = false;
            try {
                FileSystemInUse use(disk);
                act();
            } catch (const SimulatedCrash &) {
                crashed = true;
            }
            EXPECT_EQ(crashed, crashAt != 0);
            if (crashAt == 0) {
                steps = disk.steps();
                log = disk.stepLog();
            }
            disk.powerCut();
            check(!crashed);
        }
        std::cout << "[ crash points ] " << what << ": " << steps << '\n';
        RecordProperty("crashPoints", steps);
        return steps;
    }

    // The import file moved from its folder into `targetFolder`, at every crash point.
    // `keptOnceMoved`: a move that completed has reached the disk (a copy across file systems
    // is synced with both folders).
    void moveAtEveryCrashPoint(const char *what, const QString &targetFolder, bool keptOnceMoved)
    {
        const QString from = source() + QStringLiteral("/lote"), to = targetFolder + QStringLiteral("/lote");
        const QByteArray bytes = importFile();
        const int steps = atEveryCrashPoint(
            what, {source(), targetFolder},
            [&] {
                emptyFolders({source(), targetFolder});
                put(from, bytes);
            },
            [&] { EXPECT_EQ(moveNoReplace(from, to), MoveResult::Moved); },
            [&](bool completed) {
                const std::optional<QByteArray> left = contentOf(from), arrived = contentOf(to);
                EXPECT_TRUE(left || arrived) << "the file is gone from both folders";
                if (left) {
                    EXPECT_TRUE(*left == bytes) << "the source holds " << left->size() << " bytes";
                }
                if (arrived) {
                    EXPECT_TRUE(*arrived == bytes) << "the target holds " << arrived->size() << " bytes";
                }
                if (completed && keptOnceMoved) {
                    EXPECT_TRUE(arrived && !left) << "moved, then undone";
                }
            });
        EXPECT_GE(steps, 1);
    }

    QTemporaryDir m_base;
    bool m_mounted = false;
    std::unique_ptr<QTemporaryDir> m_shm;
};

TEST_F(PowerLossMove, anErrorFileWrittenOverTheLastOne_isTheOldOrTheNewWhole_andTheNewOnceWritten)
{
    const QString path = erros() + QStringLiteral("/lote");
    const QByteArray before = "Erro Processar Produto Linha: 1\r\n", after = importFile();
    const int steps = atEveryCrashPoint(
        "error file replaced", {erros()},
        [&] {
            emptyFolders({erros()});
            put(path, before);
        },
        [&] { EXPECT_TRUE(writeFileAtomically(path, after, 0640, Replace::Always)); },
        [&](bool completed) {
            const std::optional<QByteArray> kept = contentOf(path);
            ASSERT_TRUE(kept) << "no error file at all";
            if (completed)
                EXPECT_TRUE(*kept == after) << "written, then lost: " << kept->size() << " bytes";
            else
                EXPECT_TRUE(*kept == before || *kept == after) << "half a file: " << kept->size() << " bytes";
        });
    EXPECT_GE(steps, 4) << "a temporary file made, written, synced and renamed";
}

TEST_F(PowerLossMove, aMoveOnOneDisk_leavesTheFileWholeUnderOneOfItsNames)
{
    // Not synced with its folders: a power cut after it may bring the file back to its folder.
    moveAtEveryCrashPoint("move on one disk", processado(), false);
}

TEST_F(PowerLossMove, aMoveToAnotherFileSystem_leavesTheFileWholeUnderOneOfItsNames)
{
    const QString archive = otherFileSystem();
    if (archive.isEmpty()) GTEST_SKIP() << "no tmpfs can be mounted and /dev/shm is on the same file system";
    moveAtEveryCrashPoint("move to another file system", archive, true);
}

// The disk fails a folder's sync (EIO) after a file was put in place, or someone removes the
// import file while it is being copied: the first is a failure the caller tries again, and
// the source stays; the second leaves the copy as the file.
TEST_F(PowerLossMove, aFolderSyncTheDiskFails_isNoSuccess_andASourceRemovedMeanwhile_leavesTheCopy)
{
    const QString archive = otherFileSystem();
    if (archive.isEmpty()) GTEST_SKIP() << "no tmpfs can be mounted and /dev/shm is on the same file system";
    struct Disk : FileSystemWrapper {
        Disk()
            : FileSystemWrapper(FileSystem::current())
        {
        }
        int sync(int fd) override
        {
            struct stat st {};
            if (failFolderSync && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
                errno = EIO;
                return -1;
            }
            return m_target.sync(fd);
        }
        int unlink(const char *path) override
        {
            const int done = m_target.unlink(path);
            if (done == 0 && removedMeanwhile == path) {
                errno = ENOENT; // another program was first
                return -1;
            }
            return done;
        }
        bool failFolderSync = true;
        QByteArray removedMeanwhile;
    } disk;
    const FileSystemInUse inUse(disk);
    const QString file = source() + QStringLiteral("/lote");
    const QByteArray bytes = importFile();
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }

    EXPECT_THROW(writeFileAtomically(erros() + QStringLiteral("/lote"), "linha\r\n", 0640, Replace::Always),
                 FileError);
    EXPECT_EQ(moveNoReplace(file, archive + QStringLiteral("/lote")), MoveResult::Unfinished);
    EXPECT_EQ(contentOf(file), bytes) << "the source stays whole";
    EXPECT_FALSE(QFile::exists(archive + QStringLiteral("/lote"))) << "and no copy is left";

    disk.failFolderSync = false;
    disk.removedMeanwhile = QFile::encodeName(file);
    EXPECT_EQ(moveNoReplace(file, archive + QStringLiteral("/lote")), MoveResult::Moved);
    EXPECT_EQ(contentOf(archive + QStringLiteral("/lote")), bytes);
}

// Refusals a file system gives on demand: of a file's date (vfat or CIFS mounted for a fixed
// owner), of a regular file's sync, of RENAME_NOREPLACE (an older or network file system),
// of removing one path.
struct RefusingDisk : FileSystemWrapper {
    RefusingDisk()
        : FileSystemWrapper(FileSystem::current())
    {
    }
    int setTimes(int fd, const struct timespec times[2]) override
    {
        if (timesError == 0) return m_target.setTimes(fd, times);
        errno = timesError;
        return -1;
    }
    int sync(int fd) override
    {
        struct stat st {};
        if (fileSyncError == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return m_target.sync(fd);
        errno = fileSyncError;
        return -1;
    }
    int renameNoReplace(const char *from, const char *to) override
    {
        if (!noRenameNoReplace) return m_target.renameNoReplace(from, to);
        errno = EINVAL;
        return -1;
    }
    int unlink(const char *path) override
    {
        if (unlinkError == 0 || unlinkRefused != path) return m_target.unlink(path);
        if (unlinkError == ENOENT) m_target.unlink(path); // another program was first
        errno = unlinkError;
        return -1;
    }
    int timesError = 0;
    int fileSyncError = 0;
    bool noRenameNoReplace = false;
    QByteArray unlinkRefused;
    int unlinkError = 0;
};

// A date the target refuses is no reason to lose the copy; a file system that cannot sync a
// file at all (EINVAL) keeps it as well as it can; a disk that fails or is full fails the write.
TEST_F(PowerLossMove, aRefusedDateOrAFileSystemWithoutSync_stillWrite_aFailingDiskDoesNot)
{
    const QString archive = otherFileSystem();
    if (archive.isEmpty()) GTEST_SKIP() << "no tmpfs can be mounted and /dev/shm is on the same file system";
    const struct Case {
        const char *name;
        int timesError, fileSyncError;
        bool written;
    } cases[] = {
        {"date refused (EPERM)", EPERM, 0, true},
        {"no sync on this file system (EINVAL)", 0, EINVAL, true},
        {"disk error on sync (EIO)", 0, EIO, false},
        {"disk full on sync (ENOSPC)", 0, ENOSPC, false},
    };
    const QString file = source() + QStringLiteral("/lote"), moved = archive + QStringLiteral("/lote");
    const QString errorFile = erros() + QStringLiteral("/lote");
    const QByteArray bytes = importFile();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolders({source(), archive, erros()});
        put(file, bytes);
        RefusingDisk disk;
        disk.timesError = c.timesError;
        disk.fileSyncError = c.fileSyncError;
        const FileSystemInUse inUse(disk);

        if (c.written) {
            EXPECT_TRUE(writeFileAtomically(errorFile, "linha\r\n", 0640, Replace::Always));
            EXPECT_EQ(contentOf(errorFile), QByteArray("linha\r\n"));
        } else {
            EXPECT_THROW(writeFileAtomically(errorFile, "linha\r\n", 0640, Replace::Always), FileError);
            EXPECT_FALSE(QFile::exists(errorFile));
        }
        EXPECT_EQ(moveNoReplace(file, moved), c.written ? MoveResult::Moved : MoveResult::Unfinished);
        EXPECT_EQ(contentOf(c.written ? moved : file), bytes) << "the file, whole, under one name";
        EXPECT_FALSE(QFile::exists(c.written ? file : moved));
        EXPECT_EQ(QDir(archive).entryList(QDir::Files | QDir::Hidden).size(), c.written ? 1 : 0)
            << "no temporary file left";
    }
}

// Without RENAME_NOREPLACE the move links the file into place and removes the source. When
// the source cannot be removed, the file would be archived and imported again: no move, and
// the link is undone. A source that someone else removed meanwhile leaves the link as the file.
TEST_F(PowerLossMove, aLinkedMoveWhoseSourceCannotBeRemoved_isNoMove_andLeavesTheSourceAlone)
{
    const struct Case {
        const char *name;
        int unlinkError;
        MoveResult result;
    } cases[] = {
        {"no right to remove (EPERM)", EPERM, MoveResult::Failed},
        {"disk error (EIO)", EIO, MoveResult::Unfinished},
        {"removed meanwhile (ENOENT)", ENOENT, MoveResult::Moved},
    };
    const QString file = source() + QStringLiteral("/lote"), moved = processado() + QStringLiteral("/lote");
    const QByteArray bytes = importFile();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolders({source(), processado()});
        put(file, bytes);
        RefusingDisk disk;
        disk.noRenameNoReplace = true;
        disk.unlinkRefused = QFile::encodeName(file);
        disk.unlinkError = c.unlinkError;
        const FileSystemInUse inUse(disk);

        EXPECT_EQ(moveNoReplace(file, moved), c.result);
        const bool isMoved = c.result == MoveResult::Moved;
        EXPECT_EQ(contentOf(isMoved ? moved : file), bytes) << "the file, whole, under one name";
        EXPECT_FALSE(QFile::exists(isMoved ? file : moved)) << "and under that name only";
    }
}

} // namespace

// The point-of-sale writes a new file under the import file's name while the file is copied to
// another file system: the new file is not the one copied, so it stays for its own import, and
// the copy is what the move reports.
TEST_F(PowerLossMove, aFileWrittenUnderTheNameDuringACopy_staysWhereItIs)
{
    struct ReplacedDuringCopy : FileSystemWrapper {
        ReplacedDuringCopy()
            : FileSystemWrapper(FileSystem::current())
        {
        }
        // As if the target were on another file system: the move copies.
        int renameNoReplace(const char *from, const char *to) override
        {
            if (from == source) {
                errno = EXDEV;
                return -1;
            }
            return m_target.renameNoReplace(from, to);
        }
        // The copy's bytes are written: the name is taken by another file now.
        int sync(int fd) override
        {
            if (!replacement.isEmpty()) {
                const QByteArray other = source + ".novo";
                QFile file(QFile::decodeName(other));
                if (!file.open(QIODevice::WriteOnly) || file.write(replacement) != replacement.size())
                    return -1;
                file.close();
                if (::rename(other.constData(), source.constData()) != 0) return -1;
                replacement.clear();
            }
            return m_target.sync(fd);
        }
        QByteArray source;
        QByteArray replacement;
    } disk;
    const QString file = source() + QStringLiteral("/lote"), moved = processado() + QStringLiteral("/lote");
    const QByteArray bytes = importFile(), newer = "uma linha nova\r\n";
    put(file, bytes);
    struct stat before {};
    ASSERT_TRUE(statEntry(file, before));
    disk.source = QFile::encodeName(file);
    disk.replacement = newer;
    const FileSystemInUse inUse(disk);

    MovedFile what;
    EXPECT_EQ(moveNoReplace(file, moved, &what), MoveResult::Moved);
    EXPECT_TRUE(disk.replacement.isEmpty()) << "the name was taken during the copy";
    EXPECT_EQ(contentOf(moved), bytes) << "the copy is of the file that was there";
    EXPECT_EQ(contentOf(file), newer) << "the new file is not removed";
    EXPECT_TRUE(what.copied);
    EXPECT_EQ(what.device, quint64(before.st_dev));
    EXPECT_EQ(what.inode, quint64(before.st_ino)) << "the inode copied, not the one under the name now";
    EXPECT_EQ(QDir(processado()).entryList(QDir::Files | QDir::Hidden), QStringList({"lote"}));
}
