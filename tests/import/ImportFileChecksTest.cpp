// What the import run checks of the files it takes: the length of a line, the owner of a file
// with a second name, and that the file it archives or deletes is the one it imported.
#include "AtomicFile.h"
#include "FileOps.h"
#include "FileSystem.h"
#include "ImportFixture.h"
#include "Log.h"
#include "PowerLossFileSystem.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

// Adds to the import fixture the two things these tests ask for most: how many rows have a given
// key, and what the log says.
class ImportFileChecks : public ImportFixture {
protected:
    int count(const QString &table, const QString &column, const QByteArray &key)
    {
        return sql(QStringLiteral("SELECT COUNT(*) FROM banco.%1 WHERE %2 = '%3'")
                       .arg(table, column, QString::fromLatin1(key)))
            .toInt();
    }
    // Reads the log from disk at each call, so it shows what has been written up to then.
    QByteArray log() const { return folder.readFile(QStringLiteral("prjTray.log")); }
};

namespace {

constexpr qsizetype MiB = 1024 * 1024;

// Puts PR in field 13 and 10,00 in field 14 and leaves the later ones empty. A long name makes the
// line as long as a test needs without touching the code.
QByteArray clientLine(const QByteArray &code, const QByteArray &name = "Cliente")
{
    return code + ";" + name + ";;;;;;;;;;;PR;10,00;;;;;;;;;;;;";
}

} // namespace

TEST_F(ImportFileChecks, aLineLongerThan1MiB_goesToErrosCutAt1MiB_unapplied_andTheRestIsImported)
{
    struct Case {
        const char *kind, *table, *column;
        QByteArray prefix;
        // Builds a line around a key and a filler text, so products and clients run through the
        // same checks with their own formats.
        std::function<QByteArray(const QByteArray &key, const QByteArray &filler)> line;
    } cases[] = {
        {"produtos", "produtos", "CODIGO_REFERENCIA", "Erro Processar Produto Linha: ",
         [](const QByteArray &key, const QByteArray &filler) { return productLine(key, filler); }},
        {"clientes", "clientes", "CODIGO", "Erro Processar Cliente Linha: ",
         [](const QByteArray &key, const QByteArray &filler) { return clientLine(key, filler); }},
    };
    const QByteArray reason = " Erro: -->Linha maior que 1 MiB: n\xE3o aplicada\r\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const QString kind = QString::fromLatin1(c.kind);
        // Applied cut, it would write wrong values: a product its key, which lies past the cut.
        const QByteArray inMiddle = c.line("000101", QByteArray(MiB + 10, 'g'));
        // Three times the limit and the last line of the file: the reader must stop at the end of
        // the file without waiting for a line break.
        const QByteArray atEnd = c.line("000102", QByteArray(3 * MiB, 'h')); // without its break
        // Padded with spaces to exactly 1 MiB. A line of that length is still applied, so the
        // limit itself is allowed and one byte more is not.
        const QByteArray justFits = c.line("000103", "x").leftJustified(MiB, ' ');
        // The breaks are mixed on purpose: a pair, a lone line feed and a lone carriage return.
        // After a line that is too long the reader has to find the true next break, or part of the
        // filler would be taken for a new line.
        folder.writeFile(kind + QStringLiteral("/a_longa"), c.line("000001", "Antes") + "\r\n" + inMiddle +
                                                                "\r\n" + justFits + "\n" +
                                                                c.line("000002", "Depois") + "\r" + atEnd);
        // A second file in the same run shows that the long lines do not stop the import of the
        // files after it.
        folder.writeFile(kind + QStringLiteral("/b_proxima"), c.line("000003", "Seguinte") + "\r\n");
        if (kind == u"produtos")
            importProducts();
        else
            importClients();

        const QString table = QString::fromLatin1(c.table), column = QString::fromLatin1(c.column);
        for (const QByteArray key : {"000001", "000002", "000003", "000103"})
            EXPECT_EQ(count(table, column, key), 1) << key.toStdString();
        for (const QByteArray key : {"000101", "000102"}) EXPECT_EQ(count(table, column, key), 0);
        // Both long lines appear in file order, each with its first 1 MiB and the reason. The file
        // is read as raw bytes, so the "ã" of the reason is the single byte E3.
        EXPECT_EQ(folder.readFile(kind + QStringLiteral("/erros/a_longa")),
                  c.prefix + inMiddle.left(MiB) + reason + c.prefix + atEnd.left(MiB) + reason);
        // Error lines do not keep a file from being archived: it goes to processado, and the
        // refused lines are in erros under the same name.
        EXPECT_TRUE(exists(kind + QStringLiteral("/processado/a_longa")));
        EXPECT_TRUE(exists(kind + QStringLiteral("/processado/b_proxima")));
        EXPECT_FALSE(exists(kind + QStringLiteral("/erros/b_proxima")));
    }
}

// Error lines go to the disk as they arise: ten times the lines, the same memory. The cap is
// 1 KiB here, so that thousands of cut lines make a small file.
TEST_F(ImportFileChecks, manyCutLines_reachErrosWholeAndInOrder_inMemoryThatDoesNotGrowWithTheirNumber)
{
    constexpr qsizetype cap = 1024;
    produtos->run().setMaxLineBytes(cap);
    prjtray::Log::open(folder.file(QStringLiteral("prjTray.log")), false);
    // The text names 1 MiB even though the cap is set to 1 KiB here; it is fixed wording and not
    // worked out from the cap.
    const QByteArray reason = " Erro: -->Linha maior que 1 MiB: n\xE3o aplicada\r\n";
    QList<qsizetype> peaks, sizes;
    for (const int lines : {200, 2000}) {
        SCOPED_TRACE(lines);
        const QString name = QStringLiteral("longas%1").arg(lines);
        QByteArray file, expected;
        for (int n = 1; n <= lines; ++n) {
            const QByteArray number = QByteArray::number(n);
            // The filler alone reaches the cap, so each line is too long, and n % 700 makes the
            // lengths vary. Line ends therefore fall at changing places in the read buffer.
            const QByteArray line = productLine("L" + number, QByteArray(cap + n % 700, 'g'), "", number);
            file += line + "\r\n";
            expected += "Erro Processar Produto Linha: " + line.left(cap) + reason;
        }
        folder.writeFile(QStringLiteral("produtos/") + name, file);
        importProducts();

        const QByteArray errors = folder.readFile(QStringLiteral("produtos/erros/") + name);
        EXPECT_EQ(errors.size(), expected.size());
        // Compared as a truth value: EXPECT_EQ would print both texts on a failure, which here can
        // be about two megabytes each.
        EXPECT_TRUE(errors == expected) << "an error line lost, cut or out of order";
        EXPECT_TRUE(exists(QStringLiteral("produtos/processado/") + name));
        EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")), QStringLiteral("0"));
        EXPECT_TRUE(
            log().contains(QStringLiteral("%1 linhas, 0 aplicadas, %1 com erro").arg(lines).toUtf8()));
        // The list is empty again after the run, while its highest use can still be read on the
        // next line.
        EXPECT_TRUE(produtos->run().ListaErros().isEmpty());
        peaks << produtos->run().ListaErros().peakBytesHeld();
        sizes << errors.size();
    }
    prjtray::Log::close();
    // Equal peaks for 200 and 2000 lines mean that the memory depends on the buffer and not on the
    // file.
    EXPECT_EQ(peaks.value(0), peaks.value(1)) << "the memory held grew with the number of lines";
    EXPECT_LE(peaks.value(1), 2 * prjtray::AtomicFile::bufferBytes);
    // Guards the test itself: the error file must be more than ten times what was held, or the
    // equal peaks would prove little.
    EXPECT_GT(sizes.value(1), 10 * peaks.value(1));
    // Hidden files are listed too, because the temporary names begin with a dot and would
    // otherwise go unseen.
    EXPECT_EQ(QDir(folder.file(QStringLiteral("produtos/erros"))).entryList(QDir::Files | QDir::Hidden),
              QStringList({"longas200", "longas2000"}))
        << "a temporary left behind";
}

// A disk that fills while the error lines are written, in the middle of the file: the file
// stays, nothing of it in erros, and it is imported whole once the disk has room.
TEST_F(ImportFileChecks, aDiskFullWhileErrorLinesAreWritten_leavesTheFileForAnotherTry_andNoTemporary)
{
    // Passes the other calls on to the file system in use and lets just the writes fail, so files
    // can still be created, renamed and removed as usual.
    struct FullDisk : prjtray::FileSystemWrapper {
        FullDisk()
            : FileSystemWrapper(prjtray::FileSystem::current())
        {
        }
        ssize_t write(int, const void *, size_t) override
        {
            errno = ENOSPC;
            return -1;
        }
    };
    constexpr qsizetype cap = 1024;
    produtos->run().setMaxLineBytes(cap);
    prjtray::Log::open(folder.file(QStringLiteral("prjTray.log")), false);
    QByteArray file;
    // 300 error lines of more than 1 KiB each, over 300 KiB together, so that writing begins while
    // the file is still being read.
    for (int n = 1; n <= 300; ++n) // several write buffers of error lines
        file += productLine("L" + QByteArray::number(n), QByteArray(cap, 'g')) + "\r\n";
    // One good line at the very end. Whether it was applied tells how far the import got after the
    // disk was full.
    file += productLine("R1") + "\r\n";
    folder.writeFile(QStringLiteral("produtos/lote"), file);
    const QString erros = folder.file(QStringLiteral("produtos/erros"));
    {
        // The full disk lasts for this block; after it the normal file system is back, as if room
        // had been made.
        FullDisk full;
        testsupport::FileSystemInUse use(full);
        importProducts();
    }
    EXPECT_TRUE(exists(QStringLiteral("produtos/lote")));
    EXPECT_EQ(QDir(erros).entryList(QDir::Files | QDir::Hidden), QStringList()) << "a temporary left behind";
    // R1 was not applied either: had it been, an interrupted file would already have changed the
    // database.
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")), QStringLiteral("0"));
    EXPECT_TRUE(log().contains("nova tentativa quando mudar ou em 5 s"));

    // One second more than the 5 s named in the log, since the file itself has not changed and
    // waiting is the other way to a new try.
    now = QDateTime::currentDateTimeUtc().addSecs(6);
    produtos->ProcessaProdutos();
    prjtray::Log::close();
    EXPECT_TRUE(exists(QStringLiteral("produtos/processado/lote")));
    // Exactly 300, so the first, failed attempt has added nothing to the error file.
    EXPECT_EQ(folder.readFile(QStringLiteral("produtos/erros/lote")).count("\r\n"), 300);
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM banco.produtos")), QStringLiteral("1"));
}

// A copy put back from processado on another file system, cut off by a kill, is half a file
// under one of our temporary names: its cut last line must not be applied.
TEST_F(ImportFileChecks, ourTemporaryNamesInTheImportFolder_areNeverImported)
{
    struct Case {
        const char *kind, *table, *column;
        std::function<QByteArray(const QByteArray &key)> line;
    } cases[] = {
        {"produtos", "produtos", "CODIGO_REFERENCIA", [](const QByteArray &key) { return productLine(key); }},
        {"clientes", "clientes", "CODIGO", [](const QByteArray &key) { return clientLine(key); }},
    };
    for (const Case &c : cases) {
        const QString kind = QString::fromLatin1(c.kind) + u'/';
        const QByteArray cut = c.line("T1");
        // Holds one whole line, T0, and half of T1. Even the whole line must not be applied,
        // because the name alone rules the file out.
        folder.writeFile(kind + QStringLiteral(".prjtray-Ab12Cd"),
                         c.line("T0") + "\r\n" + cut.left(cut.size() / 2));
        // Begins the same way but has five characters after the dash instead of six, so it is
        // treated as a customer's file and imported.
        folder.writeFile(kind + QStringLiteral(".prjtray-curto"), c.line("T2") + "\r\n"); // not one of ours
    }
    // A file is only listed the first time it is seen and is imported in a later pass, so a single
    // pass would prove nothing about the names left out.
    for (int pass = 0; pass < 3; ++pass) {
        produtos->ProcessaProdutos();
        clientes->ProcessaClientes();
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const QString kind = QString::fromLatin1(c.kind) + u'/';
        const QString table = QString::fromLatin1(c.table), column = QString::fromLatin1(c.column);
        EXPECT_TRUE(exists(kind + QStringLiteral(".prjtray-Ab12Cd"))) << "left for the next start to remove";
        EXPECT_FALSE(exists(kind + QStringLiteral("processado/.prjtray-Ab12Cd")));
        EXPECT_FALSE(exists(kind + QStringLiteral("erros/.prjtray-Ab12Cd")));
        for (const QByteArray key : {"T0", "T1"})
            EXPECT_EQ(count(table, column, key), 0) << key.toStdString();
        EXPECT_EQ(count(table, column, "T2"), 1);
        EXPECT_TRUE(exists(kind + QStringLiteral("processado/.prjtray-curto")));
    }
    // A file that is ignored must not count as waiting, or the monitor would show work that is
    // never going to be done.
    EXPECT_EQ(produtos->run().waitingFiles(), 0) << "not waiting either";
}

TEST_F(ImportFileChecks, aFileWithASecondName_isImportedWhenItIsOursOrRoots_andAnotherUsersIsSaidOnce)
{
    const uid_t me = ::geteuid();
    struct Case {
        const char *name;
        uid_t owner;
        bool secondName;
        bool imported;
    } cases[] = {
        {"ours_two_names", me, true, true},
        {"roots_two_names", 0, true, true},
        {"anothers_one_name", 65534, false, true},
        {"anothers_two_names", 65534, true, false},
    };
    // Says that the system protects hard links, which is what lets a second name pass for our own
    // files and root's.
    produtos->run().setHardLinksProtected(true);
    prjtray::Log::open(folder.file(QStringLiteral("prjTray.log")), false);
    QList<const Case *> made;
    int n = 0;
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        folder.writeFile(QStringLiteral("produtos/") + name,
                         productLine("L" + QByteArray::number(++n)) + "\r\n");
        const QByteArray path = prjtray::nativePath(folder.file(QStringLiteral("produtos/") + name));
        // Giving a file to another user needs root. Otherwise the case is skipped and its file
        // removed, so that it is not imported under the wrong owner.
        if (c.owner != me && (me != 0 || ::chown(path.constData(), c.owner, c.owner) != 0)) {
            std::cout << "[ SKIPPED  ] " << c.name << ": needs root to give a file to another user\n";
            QFile::remove(folder.file(QStringLiteral("produtos/") + name));
            continue;
        }
        if (c.secondName) {
            // The second name lies outside the import folder, so the import sees one entry whose
            // link count is 2.
            ASSERT_EQ(::link(path.constData(), prjtray::nativePath(folder.file(name)).constData()), 0);
        }
        // Keeps a pointer to the case, from which its position and so its key can be worked out
        // even when cases were skipped.
        made << &c;
    }
    importProducts();
    // More passes after the import give a repeated message the chance to appear.
    for (int pass = 0; pass < 3; ++pass) produtos->ProcessaProdutos();
    prjtray::Log::close();
    for (const Case *c : made) {
        SCOPED_TRACE(c->name);
        const QString name = QString::fromLatin1(c->name);
        // The numbers were given out before a case could be skipped, so position 0 matches L1 and
        // position 3 matches L4.
        const QByteArray key = "L" + QByteArray::number(int(c - cases) + 1);
        EXPECT_EQ(count(QStringLiteral("produtos"), QStringLiteral("CODIGO_REFERENCIA"), key),
                  c->imported ? 1 : 0);
        EXPECT_EQ(exists(QStringLiteral("produtos/processado/") + name), c->imported);
        // A refused file stays where it is and is not moved to processado or erros.
        EXPECT_EQ(exists(QStringLiteral("produtos/") + name), !c->imported);
        EXPECT_EQ(log().count(QByteArray("produtos/") + c->name + " n\xC3\xA3o importado: tem outros nomes"),
                  c->imported ? 0 : 1)
            << "said once, not at every pass";
    }
    EXPECT_EQ(produtos->run().waitingFiles(), 0) << "left alone, not waiting";
}

// Without the system's hard-link protection, anyone who can write the import folder can link
// any file there, the monitor's own prjTray.ini included: no file with a second name is ours.
TEST_F(ImportFileChecks, withoutHardLinkProtection_everyFileWithASecondNameIsRefused_andSaidOnce)
{
    // The setting is given outright, so the result does not depend on how the machine running the
    // test is configured.
    produtos->run().setHardLinksProtected(false);
    prjtray::Log::open(folder.file(QStringLiteral("prjTray.log")), false);
    folder.writeFile(QStringLiteral("produtos/um_nome"), productLine("H1") + "\r\n");
    folder.writeFile(QStringLiteral("produtos/dois_nomes"), productLine("H2") + "\r\n");
    // Both names are in the test's folder and have the same owner as the file that is accepted, so
    // the link count is the one difference.
    ASSERT_EQ(::link(prjtray::nativePath(folder.file(QStringLiteral("produtos/dois_nomes"))).constData(),
                     prjtray::nativePath(folder.file(QStringLiteral("prjTray.ini.link"))).constData()),
              0);
    importProducts();
    for (int pass = 0; pass < 3; ++pass) produtos->ProcessaProdutos();
    prjtray::Log::close();
    // H1 shows that the import was working, so H2 is missing because of its second name.
    EXPECT_EQ(count(QStringLiteral("produtos"), QStringLiteral("CODIGO_REFERENCIA"), "H1"), 1);
    EXPECT_EQ(count(QStringLiteral("produtos"), QStringLiteral("CODIGO_REFERENCIA"), "H2"), 0);
    EXPECT_TRUE(exists(QStringLiteral("produtos/dois_nomes")));
    EXPECT_FALSE(exists(QStringLiteral("produtos/erros/dois_nomes")));
    EXPECT_EQ(log().count("produtos/dois_nomes n\xC3\xA3o importado: tem outros nomes (links) no disco"), 1)
        << "said once, not at every pass";
    EXPECT_EQ(produtos->run().waitingFiles(), 0) << "left alone, not waiting";
}

// Between the run's last look at the file and its move, someone puts another file under its
// name. Whatever took the name is not the file imported: it is neither archived nor deleted,
// and is imported in its turn.
TEST_F(ImportFileChecks, anotherFileTakingTheNameBeforeTheMove_goesBackToTheImportFolder)
{
    // Replaces the file at the last possible moment: when the import asks to move `source`, the
    // swap runs first and the move then meets another file under that name.
    struct SwapBeforeMove : prjtray::FileSystemWrapper {
        SwapBeforeMove()
            : FileSystemWrapper(prjtray::FileSystem::current())
        {
        }
        int renameNoReplace(const char *from, const char *to) override
        {
            if (from == source) {
                // Clearing the name first makes the swap happen once, so later moves go straight
                // through. An empty name is also how the test knows that this point was reached.
                source.clear();
                swap();
                // Reports the error in place of the first move. With EXDEV the import has to copy
                // instead of rename, which is the second way into processado.
                if (error != 0) {
                    errno = error;
                    return -1;
                }
            }
            return m_target.renameNoReplace(from, to);
        }
        QByteArray source;
        std::function<void()> swap;
        int error = 0;
    };
    struct Case {
        const char *name;
        int error;                    // EXDEV: processado as if on another file system (a copy)
        bool processadoHas;           // a file of that name already there: the import file is deleted
        bool sameSizeAndDate = false; // a re-export that only its inode tells apart
    } cases[] = {
        {"renamed", 0, false},
        {"copied", EXDEV, false},
        {"deleted", 0, true},
        {"copied_same_size_and_date", EXDEV, false, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("lote_") + QString::fromLatin1(c.name);
        const QByteArray imported = productLine("I" + QByteArray::number(++n)) + "\r\n";
        const QByteArray foreign =
            c.sameSizeAndDate
                ? productLine("F" + QByteArray::number(n)) + "\r\n"
                : productLine("F" + QByteArray::number(n), "Outro arquivo, mais longo") + "\r\n";
        ASSERT_EQ(foreign.size() == imported.size(), c.sameSizeAndDate);
        if (c.processadoHas) folder.writeFile(QStringLiteral("produtos/processado/") + name, "old copy");
        folder.writeFile(QStringLiteral("produtos/") + name, imported);
        // The first pass only takes note of the file; the import and the move follow in the next
        // one, where the swap is waiting.
        produtos->ProcessaProdutos(); // listed
        SwapBeforeMove swapping;
        const QByteArray source = prjtray::nativePath(folder.file(QStringLiteral("produtos/") + name));
        swapping.source = source;
        swapping.error = c.error;
        swapping.swap = [&] {
            folder.writeFile(QStringLiteral("novo"), foreign);
            struct stat st {};
            // The times are read from the imported file before it is replaced, because after the
            // rename they could not be had from this path.
            ASSERT_EQ(::stat(source.constData(), &st), 0);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            const QByteArray novo = prjtray::nativePath(folder.file(QStringLiteral("novo")));
            if (c.sameSizeAndDate) {
                // With size and both times alike, the inode is the remaining difference, so a
                // check of size and date would let the wrong file through.
                ASSERT_EQ(::utimensat(AT_FDCWD, novo.constData(), times, 0), 0);
            }
            // rename puts the new file under the name in one step, so there is no moment at which
            // the import could find the name missing.
            ASSERT_EQ(::rename(prjtray::nativePath(folder.file(QStringLiteral("novo"))).constData(),
                               source.constData()),
                      0);
        };
        {
            // The swapping file system is in use for this pass alone; the import that follows
            // works with the normal one.
            testsupport::FileSystemInUse use(swapping);
            produtos->ProcessaProdutos();
        }
        // Holds for the deletion case too, so there as well the file is moved before it is
        // removed, and what was moved can still be checked.
        ASSERT_TRUE(swapping.source.isEmpty()) << "the move was reached";
        const QByteArray key = "I" + QByteArray::number(n), foreignKey = "F" + QByteArray::number(n);
        // The rows of the file that was really imported stay, although the file itself could not
        // be archived.
        EXPECT_EQ(count(QStringLiteral("produtos"), QStringLiteral("CODIGO_REFERENCIA"), key), 1);
        EXPECT_EQ(folder.readFile(QStringLiteral("produtos/") + name), foreign) << "back, whole";
        // The foreign file must not be left in processado, nor may it replace an old copy. A
        // missing file reads as empty, so the empty text stands for "nothing there".
        EXPECT_EQ(folder.readFile(QStringLiteral("produtos/processado/") + name),
                  c.processadoHas ? QByteArray("old copy") : QByteArray());

        // The file that was put back is treated as new and goes through the import like any other.
        importProducts();
        EXPECT_EQ(count(QStringLiteral("produtos"), QStringLiteral("CODIGO_REFERENCIA"), foreignKey), 1);
        EXPECT_FALSE(exists(QStringLiteral("produtos/") + name));
        // Where processado already has the name, its old copy is kept and the import file is
        // deleted; in the other cases the foreign file is archived there in its turn.
        EXPECT_EQ(folder.readFile(QStringLiteral("produtos/processado/") + name),
                  c.processadoHas ? QByteArray("old copy") : foreign);
    }
}
