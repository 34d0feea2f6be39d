#pragma once
// Reads and writes INI files with the semantics of the Windows profile-string functions.
//
// Reading (IniFile::parse):
//   - section and key names match without regard to case; blanks around names and values
//     are trimmed; the first matching section and the first matching key in it win;
//   - one pair of matching surrounding quotes is removed from a value: `"a b"` => `a b`;
//   - a ";" inside a value is part of it: `k=a;b` => `a;b`; a line starting with ";" is a comment;
//   - CR LF and LF both end a line; a UTF-8 byte-order mark at the start is skipped;
//   - a missing section or key reads as an empty text.
// Text is UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252.
//
// Writing (IniFile::createNew): a whole new file, sections in the order given, each
// "[Name]" followed by "Key=Value" lines; never replaces an existing file.

#include <QByteArray>
#include <QList>
#include <QString>

namespace prjtray {

class IniFile {
public:
    struct Entry {
        QString section;
        QString key;
        QString value;
    };

    static IniFile parse(const QByteArray &bytes);

    // Throws FileError naming the file when it exists but cannot be read.
    static IniFile load(const QString &path);

    // Writes `entries` as a new file readable and writable by its owner only (0600),
    // through a temporary name. Returns false, writing nothing, when `path` exists.
    // Throws FileError naming the file when it cannot be written.
    static bool createNew(const QString &path, const QList<Entry> &entries);
    static QByteArray format(const QList<Entry> &entries);

    QString value(const QString &section, const QString &key) const;

private:
    QList<Entry> m_entries; // in file order
    QList<int> m_blocks;    // for each entry, the number of its section header
};

} // namespace prjtray
