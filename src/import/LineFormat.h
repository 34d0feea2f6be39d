#pragma once
// The import files' text format: lines of fields, each field terminated by ";".
//
// splitLines: a line ends at CR LF, at a lone LF or at a lone CR; a break at the very end
// adds no empty line; a last line without a break is still a line; empty lines stay.
//   "a\r\nb\nc\rd"  => ["a", "b", "c", "d"]      "a\n\nb\n" => ["a", "", "b"]
//
// splitFields(line, n): field k is the text between the (k-1)-th and the k-th ";". No quoting,
// no escapes, no trimming; text after the last ";" is no field; missing fields are empty.
//   ("A;B;C", 4)  => ["A", "B", "", ""]        ("A;B;C;", 4) => ["A", "B", "C", ""]
//   (" A ;", 2)   => [" A ", ""]               ("a;b;c;d;", 2) => ["a", "b"]
// Bytes are kept as they are (NUL included): the caller decodes them.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace prjtray {

// The file is in memory already: no line is cut.
QList<QByteArray> splitLines(const QByteArray &file);

// splitLines over a stream, one chunk at a time, so that a file of any size is read in a
// bounded amount of memory: each line is handed to `line(bytes, cut)` as soon as its break is
// seen (a CR at the end of a chunk waits for the next chunk, in case an LF follows); finish()
// hands out a last line that has no break.
//
// No line holds more than `maxBytes`: the bytes of a longer line past that are dropped as they
// come, and the line is handed out with its first `maxBytes` bytes and `cut` true. Its break
// is still found, so the line after it is whole.
//   maxBytes 3: "abcdef\nxy" => ("abc", cut), ("xy", not cut)
class LineSplitter {
public:
    static constexpr qsizetype maxLineBytes = 1024 * 1024;

    explicit LineSplitter(qsizetype maxBytes = maxLineBytes)
        : m_maxBytes(maxBytes)
    {
    }

    template <class LineFn> void feed(QByteArrayView chunk, LineFn &&line)
    {
        qsizetype start = 0;
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            const char c = chunk[i];
            if (m_afterCR) {
                m_afterCR = false;
                if (c == '\n') {
                    start = i + 1;
                    continue;
                }
            }
            if (c != '\n' && c != '\r') continue;
            keep(chunk.sliced(start, i - start));
            line(std::as_const(m_partial), m_cut);
            m_partial.resize(0); // keeps its capacity: one line after another
            m_cut = false;
            m_afterCR = c == '\r';
            start = i + 1;
        }
        keep(chunk.sliced(start));
    }
    // A last line without its break is waiting for finish().
    bool hasTail() const { return !m_partial.isEmpty() || m_cut; }
    template <class LineFn> void finish(LineFn &&line)
    {
        if (hasTail()) line(std::as_const(m_partial), m_cut);
        m_partial.clear();
        m_cut = false;
        m_afterCR = false;
    }

private:
    void keep(QByteArrayView bytes)
    {
        const qsizetype room = m_maxBytes - m_partial.size();
        if (bytes.size() > room) {
            m_cut = true;
            bytes = bytes.first(room);
        }
        m_partial.append(bytes);
    }

    qsizetype m_maxBytes;
    QByteArray m_partial;
    bool m_cut = false;
    bool m_afterCR = false;
};

// The fields as views into `line`, which must outlive them.
QList<QByteArrayView> splitFields(QByteArrayView line, int count);

} // namespace prjtray
