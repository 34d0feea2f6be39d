#pragma once
// What a line of an import file writes: the columns of its table, each from one field of the
// line, and how each field's text becomes the column's value. Pure: no database, so that any
// line's fields can be tried against it.

#include "TableDataset.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <span>

namespace prjtray {

// A column that a line writes: the number of its field in the file (1-based, as the user
// guide counts them) and how the field's text is written.
struct LineColumn {
    enum Use {
        Text,        // as it is
        OnlyWhenNew, // as it is, on an insert only
        Date,        // a short date (Regional::current()); left out when the text is none
        ZeroFilled,  // zero-filled on the left to 13 characters: "123" => "0000000000123"
    };
    QString name;
    int field;
    Use use = Text;
};

// The values of an insert (`isNew`) or an update, in the columns' order, from a line's
// decoded fields, which must be at least as many as the highest field a column names.
// `today` places a date without a year or with a two-digit one.
QList<FieldValue> columnValues(std::span<const LineColumn> columns, const QStringList &fields, bool isNew,
                               QDate today);

// A product line (18 fields): its key is CODIGO_REFERENCIA, field 12.
std::span<const LineColumn> productColumns();
// A client line (25 fields): its key is CODIGO, field 1. Field 15 is never used.
std::span<const LineColumn> clientColumns();

} // namespace prjtray
