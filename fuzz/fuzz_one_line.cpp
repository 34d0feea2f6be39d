// A log line from any text (UTF-16 code units as they come, lone surrogates included): nothing
// that a terminal acts on, nor what reorders or breaks a line, gets through, and a text without such
// characters comes back unchanged.
#include "Log.h"

#include <cstdint>

using namespace prjtray;

namespace {

// What a terminal acts on, and what makes a line lie about its content: line and paragraph
// separators, and the bidirectional controls that reorder what is shown.
bool control(char16_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    for (size_t i = 0; i < size / 2; ++i)
        text[qsizetype(i)] = QChar(char16_t(data[2 * i] | data[2 * i + 1] << 8));
    const QString line = Log::oneLine(text);
    bool clean = true;
    for (const QChar c : text) clean = clean && !control(c.unicode());
    for (const QChar c : line)
        if (control(c.unicode())) __builtin_trap();
    if (clean && line != text) __builtin_trap();
    return 0;
}
