#include "LineFormat.h"

namespace prjtray {

QList<QByteArray> splitLines(const QByteArray &file)
{
    QList<QByteArray> lines;
    LineSplitter splitter;
    const auto add = [&lines](const QByteArray &line) { lines.append(line); };
    splitter.feed(file, add);
    splitter.finish(add);
    return lines;
}

QList<QByteArray> splitFields(const QByteArray &line, int count)
{
    QList<QByteArray> fields;
    fields.reserve(count);
    qsizetype start = 0;
    while (fields.size() < count) {
        const qsizetype end = line.indexOf(';', start);
        if (end < 0) break;
        fields.append(line.mid(start, end - start));
        start = end + 1;
    }
    while (fields.size() < count) fields.append(QByteArray());
    return fields;
}

} // namespace prjtray
