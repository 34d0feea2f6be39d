#include "ImportRun.h"

#include "DataModule.h"
#include "DbError.h"
#include "FileOps.h"
#include "LineBatch.h"
#include "LineFormat.h"
#include "ListarArquivos.h"
#include "Log.h"
#include "MariaStatement.h"
#include "StepUi.h"
#include "Utf8Detector.h"
#include "Windows1252.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prjtray {

namespace {

// Closes a descriptor when the scope ends, whichever way it ends.
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

void ImportContext::addError(const QString &prefix, const QByteArray &line, const QString &message)
{
    m_listaErros.add(prefix, line, message);
}

void ImportContext::attempt(const QString &prefix, const QByteArray &line, const std::function<void()> &write,
                            const QString &box)
{
    try {
        write();
    } catch (const DbError &e) {
        if (e.connectionLost()) throw;
        addError(prefix, line, messageOf(e));
        if (!box.isEmpty()) messageOncePerFile(box);
    }
}

void ImportContext::skip(const QString &key, const QString &why)
{
    ++m_skipped;
    Log::write(QStringLiteral("Linha deixada de lado, chave \"%1\": %2").arg(key, why));
}

void ImportContext::messageOncePerFile(const QString &text)
{
    if (m_shownInFile.contains(text)) {
        Log::write(QStringLiteral("Mensagem repetida no mesmo arquivo: ") + text);
        return;
    }
    m_shownInFile.insert(text);
    // A box waits for the user: the lines so far are committed first, so that no row stays
    // locked while it is open.
    if (m_beforeMessage) m_beforeMessage();
    m_ui.showMessage(text);
}

ImportRun::ImportRun(DataModule &dataModule, StepUi &ui, ImportSettings settings, LineHandler &handler,
                     std::function<QDateTime()> clock)
    : m_dataModule(dataModule)
    , m_ui(ui)
    , m_listaErros([this] {
        resultFoldersUsable();
        return m_folderProblem;
    })
    , m_settings(std::move(settings))
    , m_handler(handler)
    , m_clock(std::move(clock))
    , m_context(ui, m_listaErros)
    , m_maxLineBytes(LineSplitter::maxLineBytes)
    , m_hardLinksProtected(hardLinksProtected())
{
}

ImportRun::Stamp ImportRun::stampOf(const struct stat &st)
{
    return {static_cast<qint64>(st.st_size),
            static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

ImportRun::Stamp ImportRun::stampOf(const QString &path, bool *regular)
{
    struct stat st {};
    if (!statEntry(path, st)) return {};
    if (regular) *regular = S_ISREG(st.st_mode);
    return stampOf(st);
}

int ImportRun::openAsListed(const QString &path, const Stamp &listed)
{
    const int fd = openToRead(path);
    if (fd < 0) {
        if (errno == ELOOP) {
            Log::write(
                QStringLiteral("Arquivo %1 trocado por um link depois da listagem: não lido").arg(path));
        } else {
            defer(path, listed, systemError(errno));
        }
        return -1;
    }
    struct stat st {};
    QString refusal;
    if (::fstat(fd, &st) != 0)
        refusal = systemError(errno);
    else if (!S_ISREG(st.st_mode))
        refusal = QStringLiteral("trocado por algo que não é um arquivo comum depois da listagem");
    else if (stampOf(st) != listed)
        refusal = QStringLiteral("trocado ou mudado depois da listagem");
    else if (refusal = hardLinkRefusal(st, m_hardLinksProtected); !refusal.isEmpty())
        m_loggedForeignLinks.insert(path); // skipped by the listings from now on, said once
    if (refusal.isEmpty()) return fd;
    ::close(fd);
    Log::write(QStringLiteral("Arquivo %1 não lido: %2").arg(path, refusal));
    return -1;
}

bool ImportRun::sameEntry(const QString &path, const Stamp &listed)
{
    const Stamp now = stampOf(path);
    return now.device == listed.device && now.inode == listed.inode;
}

bool ImportRun::archivedAsListed(const MovedFile &moved, const Stamp &listed)
{
    // The inode that the move took from the name, a copy's source included: a re-export of the
    // same size and date put under the name meanwhile is another inode. Unknown: nothing to put back.
    if (moved.device == 0 && moved.inode == 0) return true;
    return moved.device == listed.device && moved.inode == listed.inode;
}

QString ImportRun::putBack(const QString &archived, const QString &path)
{
    // Never over a file: the imported one itself may be back under its name. The one put back
    // is listed again, and imported once it is still.
    for (int n = 0; n < 10; ++n) {
        const QString back = n == 0 ? path : path + u'.' + QString::number(n);
        const MoveResult moved = moveNoReplace(archived, back);
        if (moved == MoveResult::Moved)
            return QStringLiteral("outro arquivo tomou o seu nome antes do movimento e foi para processado; "
                                  "devolvido como %1, não importado ainda")
                .arg(back);
        if (moved != MoveResult::TargetExists) break;
    }
    return QStringLiteral("outro arquivo tomou o seu nome antes do movimento e foi para processado como %1; "
                          "não foi possível devolvê-lo (%2)")
        .arg(archived, systemError(errno));
}

QStringList ImportRun::readyFiles()
{
    const QString folder = m_dataModule.programFolder() + m_settings.kind;
    m_previousListing = std::exchange(m_listing, {});
    ListarArquivos(folder, false, m_listaArquivos); // a missing folder lists nothing
    QStringList ready;
    const qsizetype count = m_listaArquivos.size();
    QSet<QString> foreignLinks;
    for (qsizetype i = 0; i < count; ++i) {
        const QString &path = m_listaArquivos.at(i);
        // Ours: a copy put back across file systems and cut off by a kill is half a file, and
        // its cut last line would be applied. Removed at the next start; never an import file.
        if (isTemporaryName(path.mid(path.lastIndexOf(u'/') + 1))) continue;
        struct stat st {};
        if (!statEntry(path, st) || !S_ISREG(st.st_mode)) {
            // Following a link would copy a file from elsewhere into erros/.
            if (!m_loggedIrregular.contains(path)) {
                m_loggedIrregular.insert(path);
                Log::write(QStringLiteral("Ignorado (não é um arquivo comum): %1").arg(path));
            }
            continue;
        }
        if (const QString refusal = hardLinkRefusal(st, m_hardLinksProtected); !refusal.isEmpty()) {
            // Left where it is, and not waiting: said once while it stays so.
            foreignLinks.insert(path);
            if (!m_loggedForeignLinks.contains(path))
                Log::write(QStringLiteral("Arquivo %1 não importado: %2").arg(path, refusal));
            continue;
        }
        const Stamp stamp = stampOf(st);
        m_listing.insert(path, stamp);
        if (m_previousListing.value(path) != stamp) continue; // new or still changing
        const auto deferred = m_deferred.constFind(path);
        if (deferred != m_deferred.cend()) {
            if (deferred->stamp == stamp && m_clock() < deferred->retryAfter) continue;
            m_deferred.erase(deferred);
        }
        ready.append(path);
    }
    m_loggedForeignLinks = std::move(foreignLinks);
    return ready;
}

void ImportRun::defer(const QString &path, const Stamp &stamp, const QString &why, int seconds)
{
    Log::write(QStringLiteral("Arquivo %1 não importado agora: %2; nova tentativa quando mudar ou em %3 s")
                   .arg(path, why, QString::number(seconds)));
    m_deferred.insert(path, {stamp, m_clock().addSecs(seconds)});
}

void ImportRun::deferSoon(const QString &path, const Stamp &stamp, const QString &why)
{
    int &wait = m_soonWaits[path];
    wait = wait == 0 ? 5 : std::min(wait * 2, 60);
    defer(path, stamp, why, wait);
}

void ImportRun::changedMeanwhile(const QString &path)
{
    Log::write(QStringLiteral("Arquivo %1 mudou durante a importação: fica para ser importado de novo quando "
                              "parar de mudar")
                   .arg(path));
}

bool ImportRun::resultFoldersUsable()
{
    // Looked at before any line is applied: a file whose failing lines could not be kept is
    // not applied at all, and is taken at the first pass after the folder is mended.
    const QString folder = m_dataModule.programFolder() + m_settings.kind;
    QString problem = folderProblem(folder + QStringLiteral("/erros"));
    if (!problem.isEmpty()) {
        problem = QStringLiteral("a pasta %1/erros não pode receber arquivos: %2").arg(folder, problem);
    } else if (const QString refusal = linkRefusal(folder + QStringLiteral("/processado"));
               !refusal.isEmpty()) {
        problem = QStringLiteral("a pasta %1/processado %2").arg(folder, refusal);
    }
    if (problem != m_folderProblem) {
        Log::write(problem.isEmpty()
                       ? QStringLiteral("Pastas de resultado de %1 em ordem de novo").arg(m_settings.kind)
                       : QStringLiteral("Importação de %1 parada: %2; os arquivos aguardam")
                             .arg(m_settings.kind, problem));
        m_folderProblem = problem;
    }
    return problem.isEmpty();
}

void ImportRun::run()
{
    const QStringList files = readyFiles();
    m_waiting = int(m_listing.size());
    if (files.isEmpty() || !resultFoldersUsable()) return;
    try {
        m_dataModule.openConexao();
    } catch (const DbError &e) {
        // At every pass while the server is away: a recurring line. Where a message is shown,
        // the message is that line.
        if (m_settings.reportConnectionFailure)
            m_ui.showMessage(QStringLiteral("Não Conectou ") + messageOf(e));
        else
            Log::recurring(
                QStringLiteral("Importação de %1: sem conexão: %2").arg(m_settings.kind, messageOf(e)));
        return;
    }
    try {
        m_handler.checkTable();
        for (const QString &path : files) importFile(path, m_previousListing.value(path));
    } catch (const DbError &e) {
        // A lost connection is closed here, between statements, and opened at the next use.
        if (e.connectionLost()) m_dataModule.closeConexao();
        throw;
    }
}

void ImportRun::importFile(const QString &path, const Stamp &listed)
{
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    m_listaErros.beginFile(m_dataModule.programFolder() + m_settings.kind + QStringLiteral("/erros/") + name);
    // Placed, or else discarded, whichever way the file's import ends.
    const auto noErrorLines = qScopeGuard([this] { m_listaErros.clear(); });
    m_context.beginFile(m_clock().toLocalTime().date());
    m_ui.processEvents();

    const FdCloser file{openAsListed(path, listed)};
    if (file.fd < 0) return;

    qsizetype lines = 0;
    LineBatch batch(m_dataModule.Conexao());
    const auto apply = [this, &lines, &batch](const QByteArray &line, bool cut) {
        ++lines;
        m_ui.processEvents();
        if (cut) {
            // Not handed on: cut anywhere, its fields would write wrong values, its key perhaps.
            static_assert(LineSplitter::maxLineBytes == 1024 * 1024);
            m_context.addError(m_settings.linePrefix, line,
                               QStringLiteral("Linha maior que 1 MiB: não aplicada"));
            m_ui.processEvents();
            return;
        }
        batch.lineStarts();
        const qsizetype errors = m_listaErros.size();
        m_handler.handle(splitFields(line, m_settings.fieldCount), line, m_context);
        if (m_listaErros.size() > errors) batch.checkStillOpen();
        batch.lineEnded();
        m_ui.processEvents();
    };
    m_context.setBeforeMessage([&batch] {
        batch.checkStillOpen();
        batch.commit();
    });
    const auto noHook = qScopeGuard([this] { m_context.setBeforeMessage({}); });
    Utf8Detector utf8;
    try {
        LineSplitter splitter(m_maxLineBytes);
        char buffer[64 * 1024];
        for (qint64 left = listed.size; left > 0;) {
            // No more than the listed size: what is appended meanwhile belongs to the next import.
            const ssize_t n =
                readSome(file.fd, buffer, size_t(std::min<qint64>(left, qint64(sizeof buffer))));
            if (n < 0) {
                defer(path, listed, systemError(errno));
                return;
            }
            if (n == 0) break;
            left -= n;
            utf8.feed(QByteArrayView(buffer, n));
            splitter.feed(QByteArrayView(buffer, n), apply);
        }
        // A last line without its break, in a file that changed meanwhile, may be a line cut
        // off by a copy still going on: applied, it would write a wrong key. Nothing of the
        // open batch is kept then.
        if (splitter.hasTail() && stampOf(path) != listed) {
            changedMeanwhile(path);
            return;
        }
        splitter.finish(apply);
        batch.commit();
    } catch (const LineBatch::Undone &e) {
        Log::write(QStringLiteral("Arquivo %1: %2; será importado de novo").arg(path, e.why));
        return;
    } catch (const FileError &e) {
        // Its error lines cannot all be kept: the file is not done, and nothing of the open
        // batch is kept. Where erros/ itself went wrong, the file waits until it is mended.
        if (m_folderProblem.isEmpty()) deferSoon(path, listed, QString::fromUtf8(e.what()));
        return;
    }
    if (stampOf(path) != listed) {
        changedMeanwhile(path);
        return;
    }
    if (utf8.looksLikeUtf8()) {
        // Read as the point-of-sale programs have always written them; a file saved as UTF-8
        // by mistake gets its accented letters doubled ("JoÃ£o") and no line fails for it.
        const QByteArray sample = utf8.firstCharacter();
        Log::write(QStringLiteral("Arquivo %1 parece estar em UTF-8 e foi lido como Windows-1252, como todo "
                                  "arquivo de importação: \"%2\" ficou \"%3\"; quem gera os arquivos deve "
                                  "gravá-los em Windows-1252")
                       .arg(path, QString::fromUtf8(sample), Windows1252::decode(sample)));
    }

    const qsizetype failed = m_listaErros.size();
    if (failed > 0) {
        try {
            // Looked at again: a link may have been planted since.
            if (!resultFoldersUsable()) return;
            m_listaErros.place();
        } catch (const FileError &e) {
            // A full disk, most likely, the folder having been fine a moment ago: soon again.
            deferSoon(path, listed, QString::fromUtf8(e.what()));
            return;
        }
    }

    if (!resultFoldersUsable()) return;
    const QString target =
        m_dataModule.programFolder() + m_settings.kind + QStringLiteral("/processado/") + name;
    QString disposal;
    MovedFile movedFile;
    const MoveResult moved = moveNoReplace(path, target, &movedFile);
    if (moved == MoveResult::Unfinished) {
        // A full or failing disk (processado's own, or the import folder's): the file stays, not
        // lost, and is imported again soon.
        deferSoon(path, listed,
                  QStringLiteral("movimento para processado não concluído: ") + systemError(errno));
        return;
    }
    m_soonWaits.remove(path);
    if (moved == MoveResult::Moved)
        disposal = archivedAsListed(movedFile, listed) ? QStringLiteral("movido para processado")
                                                       : putBack(target, path);
    else if (!sameEntry(path, listed))
        // The file that took its name waits for its own import.
        disposal = QStringLiteral("não excluído: outro arquivo tomou o seu nome depois da importação");
    else if (removeFile(path))
        disposal = QStringLiteral("excluído (não foi possível movê-lo para processado)");
    else {
        disposal = QStringLiteral("deixado no lugar (não foi possível movê-lo nem excluí-lo)");
        // Imported again later, not every second.
        defer(path, stampOf(path), disposal);
    }
    if (!entryExists(path)) --m_waiting;
    const qsizetype skipped = m_context.skippedLines();
    Log::write(QStringLiteral("Arquivo %1: %2 linhas, %3 aplicadas, %4 com erro%5; %6")
                   .arg(path, QString::number(lines), QString::number(lines - failed - skipped),
                        QString::number(failed),
                        skipped > 0 ? QStringLiteral(", %1 deixadas de lado").arg(skipped) : QString(),
                        disposal));
}

} // namespace prjtray
