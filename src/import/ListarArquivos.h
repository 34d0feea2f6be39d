#pragma once
// Discovery of the files in a folder, as the old directory search found them.
//
// ListarArquivos empties `lista` and appends folder + "/" + name for every entry directly in
// the folder that is not a folder, in the order in which the Windows search on NTFS returns
// names: by their upper-cased UTF-16 code units ("lote_a" < "Lote_B" < "LOTE_C"), not the
// locale's collation. No name filter; hidden names (".x") are listed. A missing folder lists
// nothing, without an error. A name that is not valid UTF-8 is listed with its bytes kept
// (see nativePath), so that it is imported and disposed of like any other.
//
// Attribute bits of an entry, for TemAtributo: 16 a folder (a link to a folder counts as
// one), 2 a name starting with ".", 1 a file that we cannot write, 32 any other file.

#include <QString>
#include <QStringList>

namespace prjtray {

constexpr int faReadOnly = 1;
constexpr int faHidden = 2;
constexpr int faDirectory = 16;
constexpr int faArchive = 32;

// True when every bit of `mask` is set in `attributes`.
bool TemAtributo(int attributes, int mask);

// `subpastas`: kept for the callers' signature; every caller passes false, and subfolders
// are neither listed nor entered.
void ListarArquivos(const QString &pasta, bool subpastas, QStringList &lista);

// The sort key of the listing order: each UTF-16 code unit upper-cased on its own.
QString listingKey(const QString &name);

} // namespace prjtray
