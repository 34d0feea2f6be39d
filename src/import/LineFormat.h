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
#include <QList>

namespace prjtray {

QList<QByteArray> splitLines(const QByteArray &file);
QList<QByteArray> splitFields(const QByteArray &line, int count);

} // namespace prjtray
