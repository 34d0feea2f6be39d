// The import's line and field splitting, whole and streamed in pieces of every size.
#include "LineFormat.h"

#include <cstdint>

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
    LineSplitter splitter;
    const auto add = [&streamed](const QByteArray &line) { streamed.append(line); };
    for (qsizetype at = 0; at < file.size(); at += piece)
        splitter.feed(QByteArrayView(file).sliced(at, std::min(piece, file.size() - at)), add);
    splitter.finish(add);
    if (streamed != lines) __builtin_trap();
    return 0;
}
