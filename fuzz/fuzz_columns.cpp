// A product or client line's fields as the handlers write them: one value per column in the
// columns' order, a text as it came, a code zero-filled to 13 characters, a date only when the
// field is one (pt_BR, as the shops have it).
#include "LineColumns.h"
#include "LineFormat.h"
#include "Regional.h"
#include "Windows1252.h"

#include <cstdint>

using namespace prjtray;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool pinned = [] {
        Regional::setCurrent(QLocale(QLocale::Portuguese, QLocale::Brazil));
        return true;
    }();
    (void)pinned;
    if (size < 1) return 0;
    const bool products = data[0] & 1;
    const bool isNew = data[0] & 2;
    const QDate today(2026, 12, 17);
    const QByteArray line(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QList<QByteArrayView> fields = splitFields(line, products ? 18 : 25);
    QStringList f;
    for (QByteArrayView field : fields) f << Windows1252::decode(field);

    const std::span<const LineColumn> columns = products ? productColumns() : clientColumns();
    const QList<FieldValue> values = columnValues(columns, f, isNew, today);
    qsizetype at = 0;
    for (const LineColumn &c : columns) {
        const QString &text = f[c.field - 1];
        if ((c.use == LineColumn::OnlyWhenNew && !isNew) ||
            (c.use == LineColumn::Date && !Regional::current().toDate(text, today)))
            continue;
        if (at >= values.size() || values[at].field != c.name) __builtin_trap();
        const QVariant &value = values[at++].value;
        switch (c.use) {
        case LineColumn::Text:
        case LineColumn::OnlyWhenNew:
            if (value.toString() != text) __builtin_trap();
            break;
        case LineColumn::ZeroFilled: {
            const QString filled = value.toString();
            if (filled.size() != std::max<qsizetype>(13, text.size()) || !filled.endsWith(text) ||
                filled.first(filled.size() - text.size()).count(u'0') != filled.size() - text.size())
                __builtin_trap();
            break;
        }
        case LineColumn::Date:
            if (value.typeId() != QMetaType::QDate || !value.toDate().isValid()) __builtin_trap();
            break;
        }
    }
    if (at != values.size()) __builtin_trap();
    return 0;
}
