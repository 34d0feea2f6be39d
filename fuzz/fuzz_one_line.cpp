// A log line from any text (UTF-16 code units as they come, lone surrogates included): nothing
// that a terminal acts on, nor what reorders or breaks a line, gets through, and a text without such
// characters comes back unchanged.
#include "Log.h"

#include <cstdint>

using namespace prjtray;

namespace {

// What a terminal acts on, and what makes a line lie about its content: Log's own list, which
// LogTest checks character by character.
bool control(char16_t c) { return Log::shownEscaped(c); }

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
