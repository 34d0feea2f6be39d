#pragma once
// A sale's rows of the point-of-sale view read into a note of the legacy database, as the
// export has always read them: every text goes as it is, numbers by the regional settings
// (Regional::current(); 0 when not one), dates through their short form. Pure: no database,
// so that any row, whatever its columns hold, can be tried against it.

#include "SalesData.h"

#include <QDate>
#include <QSqlRecord>
#include <QString>

namespace prjtray {

// A column of the row as text; empty when the row has no such column or it is NULL.
QString rowText(const QSqlRecord &row, const char *field);

// The note's header from the sale's first row. `today` is the local date: a time of
// emission other than midnight, or an emission that is no date, gives it.
NoteHeader noteHeaderFrom(const QSqlRecord &row, int controle, QDate today);

// The date of the note's items: the header's exit date through its short form (a two-digit
// year is placed by `today`), or the exit date itself when that form reads as no date.
QDate noteDateOf(const NoteHeader &header, QDate today);

// The item of one row of the sale, the `sequence`th (counted from 1) of note `nroNota`.
NoteItem noteItemFrom(const QSqlRecord &row, int controle, int sequence, const QString &nroNota,
                      QDate noteDate);

// The note number: characters 5 to 11 of the sale code (counted from 1).
QString noteNumber(const QString &saleCode);
// Letters a to z become A to Z; everything else, accented letters included, stays.
QString upperAscii(const QString &text);

} // namespace prjtray
