// The import's line and field splitting, whole and streamed in pieces of every size, and with
// lines cut at a small cap.
#include "LineFormat.h"

#include <cstdint>
#include <limits>

using namespace prjtray;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> lines = splitLines(file);
    for (const QByteArray &line : lines)
        for (int count : {18, 25})
            if (splitFields(line, count).size() != count) __builtin_trap();
    const qsizetype piece = size > 0 ? 1 + data[0] % 7 : 1;
    QList<QByteArray> streamed;
    LineSplitter splitter(std::numeric_limits<qsizetype>::max());
    const auto add = [&streamed](const QByteArray &line, bool cut) {
        if (cut) __builtin_trap();
        streamed.append(line);
    };
    for (qsizetype at = 0; at < file.size(); at += piece)
        splitter.feed(QByteArrayView(file).sliced(at, std::min(piece, file.size() - at)), add);
    splitter.finish(add);
    if (streamed != lines) __builtin_trap();
    // With a small cap: each line cut at it, and said to be cut exactly when it was longer.
    const qsizetype cap = size > 1 ? data[1] % 16 + 1 : 1;
    LineSplitter capped(cap);
    qsizetype at = 0;
    const auto check = [&](const QByteArray &line, bool cut) {
        if (at >= lines.size() || line != lines[at].left(cap) || cut != (lines[at].size() > cap))
            __builtin_trap();
        ++at;
    };
    for (qsizetype from = 0; from < file.size(); from += piece)
        capped.feed(QByteArrayView(file).sliced(from, std::min(piece, file.size() - from)), check);
    capped.finish(check);
    if (at != lines.size()) __builtin_trap();
    return 0;
}
