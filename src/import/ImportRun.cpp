#include "ImportRun.h"

#include "DbError.h"
#include "FileOps.h"
#include "LineFormat.h"
#include "ListarArquivos.h"
#include "Log.h"
#include "StepUi.h"
#include "Windows1252.h"
#include "untDm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prjtray {

namespace {

// Reads the whole file; returns 0 or the errno of the failure. O_NOFOLLOW: a link planted
// between the listing and the read is not followed.
int readWholeFile(const QString &path, QByteArray &bytes)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    char buffer[64 * 1024];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            bytes.append(buffer, n);
        else if (n < 0 && errno == EINTR)
            continue;
        else {
            if (n < 0) error = errno;
            break;
        }
    }
    ::close(fd);
    return error;
}

} // namespace

void ImportContext::addError(const QString &prefix, const QByteArray &line, const QString &message)
{
    // The line goes back byte for byte: every Windows-1252 byte round-trips through the decoder.
    m_listaErros.append(prefix + Windows1252::decode(line) + QStringLiteral(" Erro: -->") + message);
}

void ImportContext::messageOncePerFile(const QString &text)
{
    if (m_shownInFile.contains(text)) {
        Log::write(QStringLiteral("Mensagem repetida no mesmo arquivo: ") + text);
        return;
    }
    m_shownInFile.insert(text);
    m_ui.showMessage(text);
}

ImportRun::ImportRun(Tdm &dm, StepUi &ui, QStringList &ListaArquivos, QStringList &ListaErros,
                     ImportSettings settings, LineHandler &handler)
    : m_dm(dm)
    , m_ui(ui)
    , m_listaArquivos(ListaArquivos)
    , m_listaErros(ListaErros)
    , m_settings(std::move(settings))
    , m_handler(handler)
    , m_context(ui, ListaErros)
{
}

ImportRun::Stamp ImportRun::stampOf(const QString &path, bool *regular)
{
    struct stat st {};
    if (::lstat(nativePath(path).constData(), &st) != 0) return {};
    if (regular) *regular = S_ISREG(st.st_mode);
    return {static_cast<qint64>(st.st_size),
            static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

QStringList ImportRun::readyFiles()
{
    const QString folder = m_dm.programFolder() + m_settings.kind;
    m_previousListing = std::exchange(m_listing, {});
    if (!QFileInfo(folder).isDir()) {
        m_listaArquivos.clear();
        return {};
    }
    ListarArquivos(folder, false, m_listaArquivos);
    QStringList ready;
    const qsizetype count = m_listaArquivos.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString &path = m_listaArquivos.at(i);
        bool regular = false;
        const Stamp stamp = stampOf(path, &regular);
        if (!regular) {
            // Following a link would copy a file from elsewhere into erros/.
            if (!m_loggedIrregular.contains(path)) {
                m_loggedIrregular.insert(path);
                Log::write(QStringLiteral("Ignorado (não é um arquivo comum): %1").arg(path));
            }
            continue;
        }
        m_listing.insert(path, stamp);
        if (m_previousListing.value(path) != stamp) continue; // new or still changing
        const auto deferred = m_deferred.constFind(path);
        if (deferred != m_deferred.cend()) {
            if (deferred->stamp == stamp && QDateTime::currentDateTimeUtc() < deferred->retryAfter) continue;
            m_deferred.erase(deferred);
        }
        ready.append(path);
    }
    return ready;
}

void ImportRun::defer(const QString &path, const Stamp &stamp, const QString &why)
{
    Log::write(
        QStringLiteral("Arquivo %1 não importado agora: %2; nova tentativa quando mudar ou em %3 minutos")
            .arg(path, why)
            .arg(retryMinutes));
    m_deferred.insert(path, {stamp, QDateTime::currentDateTimeUtc().addSecs(retryMinutes * 60)});
}

void ImportRun::run()
{
    const QStringList files = readyFiles();
    m_waiting = int(m_listing.size());
    if (files.isEmpty()) return;
    try {
        m_dm.openConexao();
    } catch (const DbError &e) {
        Log::write(QStringLiteral("Importação de %1: sem conexão: %2").arg(m_settings.kind, messageOf(e)));
        if (m_settings.reportConnectionFailure)
            m_ui.showMessage(QStringLiteral("Não Conectou ") + messageOf(e));
        return;
    }
    for (const QString &path : files) {
        try {
            importFile(path, m_previousListing.value(path));
        } catch (const DbError &e) {
            // A lost connection is closed here, between statements, and opened at the next use.
            if (e.connectionLost()) m_dm.closeConexao();
            throw;
        }
    }
}

void ImportRun::importFile(const QString &path, const Stamp &listed)
{
    m_listaErros.clear(); // also after a run that ended with an error in the middle of a file
    m_context.beginFile();
    m_ui.processEvents();

    QByteArray bytes;
    if (const int error = readWholeFile(path, bytes)) {
        defer(path, listed, systemError(error));
        return;
    }
    if (stampOf(path) != listed) return; // changed while we read it: wait until it is still

    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const QList<QByteArray> lines = splitLines(bytes);
    for (const QByteArray &line : lines) {
        m_ui.processEvents();
        m_handler.handle(splitFields(line, m_settings.fieldCount), line, m_context);
        m_ui.processEvents();
    }

    const qsizetype failed = m_listaErros.size();
    if (failed > 0) {
        QByteArray errorFile;
        for (const QString &error : std::as_const(m_listaErros))
            errorFile += Windows1252::encode(error) + "\r\n";
        const QString target = m_dm.programFolder() + m_settings.kind + QStringLiteral("/erros/") + name;
        try {
            writeFileAtomically(target, errorFile, 0640, Replace::Always);
        } catch (const FileError &e) {
            m_listaErros.clear();
            defer(path, listed, QString::fromUtf8(e.what()));
            return;
        }
    }
    m_listaErros.clear();

    const QString target = m_dm.programFolder() + m_settings.kind + QStringLiteral("/processado/") + name;
    QString disposal;
    const MoveResult moved = moveNoReplace(path, target);
    if (moved == MoveResult::Moved)
        disposal = QStringLiteral("movido para processado");
    else if (QFile::remove(path))
        disposal = QStringLiteral("excluído (não foi possível movê-lo para processado)");
    else {
        disposal = QStringLiteral("deixado no lugar (não foi possível movê-lo nem excluí-lo)");
        // Imported again later, not every second.
        defer(path, stampOf(path), disposal);
    }
    if (moved == MoveResult::Moved || ::access(nativePath(path).constData(), F_OK) != 0) --m_waiting;
    Log::write(QStringLiteral("Arquivo %1: %2 linhas, %3 aplicadas, %4 com erro; %5")
                   .arg(path)
                   .arg(lines.size())
                   .arg(lines.size() - failed)
                   .arg(failed)
                   .arg(disposal));
}

} // namespace prjtray
