#include "ExportJournal.h"

#include "FileOps.h"
#include "FileSystem.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace prjtray {

namespace {

const QByteArray magicV1 = "prjTray-export 1";
const QByteArray magic = "prjTray-export 2";

// A note number is the sale's code as the point of sale wrote it: a line break in it would
// split its line, so line breaks (and the escape itself) are written as %0A, %0D and %25.
QString escaped(const QString &nota)
{
    QString out = nota;
    out.replace(u'%', QStringLiteral("%25"))
        .replace(u'\n', QStringLiteral("%0A"))
        .replace(u'\r', QStringLiteral("%0D"));
    return out;
}

QString unescaped(const QString &text)
{
    if (!text.contains(u'%')) return text;
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QStringView code = QStringView(text).mid(i, 3);
        if (code == u"%0A") {
            out += u'\n';
        } else if (code == u"%0D") {
            out += u'\r';
        } else if (code == u"%25") {
            out += u'%';
        } else {
            out += text[i];
            continue;
        }
        i += 2;
    }
    return out;
}

QByteArray lineOf(const ExportJournal::Entry &e)
{
    const char kind = e.note == ExportJournal::Note::Begun     ? 'P'
                      : e.note == ExportJournal::Note::Partial ? 'X'
                                                               : 'C';
    return QStringLiteral("%1 %2 %3 %4\n")
        .arg(QLatin1Char(kind))
        .arg(e.idVenda)
        .arg(e.controle)
        .arg(escaped(e.nota))
        .toUtf8();
}

[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw FileError(QStringLiteral("%1 %2: %3").arg(what, path, systemError(error)).toStdString());
}

} // namespace

void ExportJournal::load()
{
    m_loaded = false;
    m_open.clear();
    QFile file(m_path);
    if (!file.exists()) {
        // Made now, synced with its folder, so that each sale's append is one synced write.
        writeFileAtomically(m_path, magic + '\n', 0600, Replace::Always);
        m_size = magic.size() + 1;
        m_loaded = true;
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(
            QStringLiteral("Não foi possível ler %1: %2").arg(m_path, file.errorString()).toStdString());
    const QByteArray bytes = file.readAll();
    int skipped = 0;
    if (!parse(bytes, m_open, &skipped))
        throw FileError(QStringLiteral("Registro de exportação ilegível: %1").arg(m_path).toStdString());
    m_size = bytes.size();
    // An earlier version's record, or lines torn by a crash: rewritten in today's form, so
    // that the next append starts on a line of its own.
    if (!bytes.startsWith(magic + '\n') || !bytes.endsWith('\n') || skipped > 0) rewrite();
    m_loaded = true;
}

bool ExportJournal::parse(const QByteArray &bytes, QMap<int, Entry> &open, int *skipped)
{
    open.clear();
    int unreadable = 0;
    QList<QByteArray> lines = bytes.split('\n');
    // A last line without its line break was torn by a crash before its append was synced:
    // a settling (its entry resolves again), or a beginning whose header was never written.
    if (lines.size() > 1 && !lines.last().isEmpty()) lines.last().clear();
    const bool v1 = lines[0] == magicV1;
    if (!v1 && lines[0] != magic) return false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        if (line.isEmpty()) continue;
        const QStringList parts = line.split(u' ');
        const QString kind = parts[0];
        bool ok1 = false, ok2 = true;
        Entry e;
        e.idVenda = parts.value(1).toInt(&ok1);
        bool begins = false;
        if (v1 && kind == u"P" && parts.size() >= 3) {
            // One sale in progress at a time: a later P replaces an earlier one.
            for (auto it = open.begin(); it != open.end();)
                it = it->note == Note::Partial ? open.erase(it) : std::next(it);
            e.controle = parts[2].toInt(&ok2);
            e.nota = line.section(u' ', 3);
            e.note = Note::Partial;
            begins = true;
        } else if (v1 && kind == u"M" && parts.size() == 2) {
            e.note = Note::Complete;
            begins = true;
        } else if (!v1 && (kind == u"P" || kind == u"X" || kind == u"C") && parts.size() >= 3) {
            e.controle = parts[2].toInt(&ok2);
            e.nota = unescaped(line.section(u' ', 3));
            e.note = kind == u"P" ? Note::Begun : kind == u"X" ? Note::Partial : Note::Complete;
            begins = true;
        } else if (!v1 && kind == u"D" && parts.size() == 2 && ok1) {
            open.remove(e.idVenda);
            continue;
        }
        if (begins && ok1 && ok2) {
            // Each beginning was synced, and its sync took every line before it to the disk:
            // nothing unreadable can come before a beginning but a fault of another kind.
            if (unreadable > 0) return false;
            open.insert(e.idVenda, e);
            continue;
        }
        // Only appends that were never synced can be torn or lost by a crash or a power cut
        // (a settling, or a beginning whose header was never written): passed over, their
        // entries resolve again. A version 1 record was never appended to.
        if (v1) return false;
        ++unreadable;
    }
    if (skipped) *skipped = unreadable;
    return true;
}

void ExportJournal::append(const QByteArray &bytes, bool sync, bool cutBack)
{
    FileSystem &fs = FileSystem::current();
    const QByteArray native = nativePath(m_path);
    const int fd = fs.open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) fail(QStringLiteral("Não foi possível abrir"), m_path, errno);
    qint64 before = m_size;
    const auto closeAndFail = [&](int error) {
        // No fragment is left for the next append to be glued onto.
        if (fs.truncate(fd, before) == 0) m_size = before;
        fs.close(fd);
        fail(QStringLiteral("Não foi possível gravar"), m_path, error);
    };
    if (cutBack) {
        // Nothing open: back to the first line. Not synced: what a crash brings back are
        // entries whose sales are marked, and those settle at once.
        if (fs.truncate(fd, magic.size() + 1) != 0) closeAndFail(errno);
        m_size = before = magic.size() + 1;
    }
    if (!writeAll(fd, bytes)) closeAndFail(errno);
    m_size += bytes.size();
    if (sync && fs.syncData(fd) != 0) closeAndFail(errno);
    if (fs.close(fd) != 0 && sync) fail(QStringLiteral("Não foi possível gravar"), m_path, errno);
}

void ExportJournal::rewrite()
{
    QByteArray bytes = magic + '\n';
    for (const Entry &e : std::as_const(m_open)) bytes += lineOf(e);
    writeFileAtomically(m_path, bytes, 0600, Replace::Always);
    m_size = bytes.size();
}

void ExportJournal::begin(const Entry &sale)
{
    // Entries that stay open for long (a mark that keeps failing) would grow the file for ever.
    const bool grown = m_size >= compactBytes;
    if (grown && !m_open.isEmpty()) rewrite();
    const bool cutBack = grown && m_open.isEmpty();
    m_open.insert(sale.idVenda, sale);
    try {
        append(lineOf(sale), true, cutBack);
    } catch (...) {
        m_open.remove(sale.idVenda);
        throw;
    }
}

void ExportJournal::settle(int idVenda)
{
    if (!m_open.remove(idVenda)) return;
    append("D " + QByteArray::number(idVenda) + '\n', false, false);
}

void ExportJournal::noteCommitted(int idVenda)
{
    if (auto it = m_open.find(idVenda); it != m_open.end()) it->note = Note::Complete;
}

} // namespace prjtray
