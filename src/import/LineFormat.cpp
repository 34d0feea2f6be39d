#include "LineFormat.h"

namespace prjtray {

QList<QByteArray> splitLines(const QByteArray &file)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype size = file.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = file[i];
        if (c != '\n' && c != '\r') continue;
        lines.append(file.mid(start, i - start));
        if (c == '\r' && i + 1 < size && file[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < size) lines.append(file.mid(start));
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
