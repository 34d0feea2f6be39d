/*
 * Cuts import text into lines and lines into fields, the whole-file route running the streaming
 * splitter without a length limit.
 */
#include "LineFormat.h"

#include <limits>

namespace prjtray {

QList<QByteArray> splitLines(const QByteArray &file)
{
    QList<QByteArray> lines;
    LineSplitter splitter(std::numeric_limits<qsizetype>::max());
    // The splitter empties and refills its buffer for the next line; implicit sharing leaves each
    // appended line its own bytes.
    const auto add = [&lines](const QByteArray &line, bool) { lines.append(line); };
    splitter.feed(file, add);
    splitter.finish(add);
    return lines;
}

QList<QByteArrayView> splitFields(QByteArrayView line, int count)
{
    QList<QByteArrayView> fields;
    fields.reserve(count);
    qsizetype start = 0;
    while (fields.size() < count) {
        const qsizetype end = line.indexOf(';', start);
        if (end < 0) break;
        fields.append(line.sliced(start, end - start));
        start = end + 1;
    }
    while (fields.size() < count) fields.append(QByteArrayView());
    return fields;
}

} // namespace prjtray
