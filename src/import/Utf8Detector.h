#pragma once
// Whether the bytes of an import file, fed in chunks, read as UTF-8 text with at least one
// character of more than one byte: what a file written in UTF-8 by mistake looks like. Such a
// file is still read as Windows-1252, like every import file; this only lets the log say so.
// A Windows-1252 text with an accented letter is almost never valid UTF-8.
//
//   "Jo\xC3\xA3o"        => looks like UTF-8; firstCharacter() "\xC3\xA3" ("ã")
//   "Jo\xE3o"            => no: not UTF-8 (the Windows-1252 "João")
//   "Joao"               => no: nothing beyond ASCII reads differently in the two
//   "Jo\xC3\xA3o \xC3"   => no: a character cut off at the end
//   "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80" => no: overlong, surrogate, above U+10FFFF
// A character split between two chunks counts as if it were in one.

#include <QByteArray>
#include <QByteArrayView>

namespace prjtray {

class Utf8Detector {
public:
    void feed(QByteArrayView bytes);
    bool looksLikeUtf8() const { return m_valid && m_need == 0 && !m_first.isEmpty(); }
    // The bytes of the first character of more than one byte; empty when there is none.
    QByteArray firstCharacter() const { return m_first; }

private:
    bool m_valid = true;
    int m_need = 0; // continuation bytes still to come in the character in progress
    unsigned char m_low = 0x80, m_high = 0xBF; // the range of the next continuation byte
    QByteArray m_current;
    QByteArray m_first;
};

} // namespace prjtray
