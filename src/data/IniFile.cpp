/*
 * Turns INI bytes into a flat list of entries and back. Loading reads the whole file, decodes it
 * and splits it into lines; each pair is stored with its section's name and, in a parallel list,
 * its header's number. Look-ups scan both lists together, and writing goes the other way, from
 * entries to UTF-8 bytes.
 */
#include "IniFile.h"

#include "FileOps.h"
#include "Windows1252.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace prjtray {
namespace {

QString decodeText(QByteArray bytes)
{
    // Dropped before decoding, because the Windows-1252 fallback would turn the mark into three
    // characters ahead of the first header.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    // Stateless makes a sequence cut off at the end of the bytes an error instead of input still
    // awaited.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs on assignment to QString, so hasError() means something only after this
    // line.
    QString text = utf8.decode(bytes);
    // One invalid byte sends the whole file, not just its line, to Windows-1252.
    if (utf8.hasError()) text = Windows1252::decode(bytes);
    return text;
}

QString unquote(const QString &value)
{
    // A lone quote is both first and last character; the size check keeps it as the value.
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first) return value.mid(1, value.size() - 2);
    }
    return value;
}

} // namespace

IniFile IniFile::parse(const QByteArray &bytes)
{
    IniFile ini;
    QString section;
    int block = -1; // numbers the section headers, so that a repeated section stays apart
    const QString text = decodeText(bytes);
    for (QStringView raw : QStringView(text).split(u'\n')) {
        if (raw.endsWith(u'\r')) raw.chop(1);
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';')) continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            // Text after the bracket is ignored, and a header without one takes the rest of the
            // line: "[ Db ] x" and "[Db" both give "Db".
            section = (close < 0 ? line.mid(1) : line.mid(1, close - 1)).trimmed().toString();
            ++block;
            continue;
        }
        // Only the first "=" separates: "k=a=b" gives key "k" and value "a=b".
        const qsizetype eq = line.indexOf(u'=');
        if (block < 0 || eq < 0) continue;
        ini.m_entries.append(
            {section, line.left(eq).trimmed().toString(), unquote(line.mid(eq + 1).trimmed().toString())});
        // Must grow in step with m_entries, since value() reads both at the same index.
        ini.m_blocks.append(block);
    }
    return ini;
}

IniFile IniFile::load(const QString &path)
{
    // POSIX calls rather than QFile, so that the reason shown is the system's own.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QByteArray bytes;
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = readSome(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, n);
            } else {
                // Saved before ::close(), which may overwrite errno.
                if (n < 0) error = errno;
                break;
            }
        }
        ::close(fd);
    }
    // Bytes read before a failure are discarded here, so a partly read file is never parsed.
    if (error != 0)
        throw FileError(QStringLiteral("Não foi possível ler o arquivo de configuração %1: %2")
                            .arg(path, systemError(error))
                            .toStdString());
    return parse(bytes);
}

QString IniFile::value(const QString &section, const QString &key) const
{
    // The first matching section wins: keys of a later section of the same name are unseen.
    int firstBlock = -1;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Entry &e = m_entries[i];
        if (e.section.compare(section, Qt::CaseInsensitive) != 0) continue;
        if (firstBlock < 0) firstBlock = m_blocks[i];
        // With [A] k=1, [B] x=1, [A] j=2, looking up j in A fixes firstBlock at 0, then stops at
        // block 2 and returns an empty text.
        if (m_blocks[i] != firstBlock) break;
        if (e.key.compare(key, Qt::CaseInsensitive) == 0) return e.value;
    }
    return QStringLiteral("");
}

QByteArray IniFile::format(const QList<Entry> &entries)
{
    QString text;
    QString current;
    bool first = true;
    for (const Entry &e : entries) {
        // A header is written at each change of section, so entries of one section must be
        // adjacent: a second [A] further down would be out of value()'s reach. The first flag
        // gives even an empty leading section name its header, without which parse() would skip
        // the pairs.
        if (first || e.section != current) {
            text += u'[' + e.section + QStringLiteral("]\n");
            current = e.section;
            first = false;
        }
        text += e.key + u'=' + e.value + u'\n';
    }
    return text.toUtf8();
}

bool IniFile::createNew(const QString &path, const QList<Entry> &entries)
{
    return writeFileAtomically(path, format(entries), 0600, Replace::Never);
}

} // namespace prjtray
