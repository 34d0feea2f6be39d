#pragma once
// The system's 8-bit code page of the import files, the INI password and the error files.
// Every byte round-trips: the five bytes that Windows-1252 leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the control characters of the same value.
//
//   decode("Jo\xE3o")  => "João"
//   encode("João")     => "Jo\xE3o"
//   encode("€")        => "\x80";  a character outside the code page => "?"

#include <QByteArray>
#include <QString>

namespace prjtray::Windows1252 {

QString decode(QByteArrayView bytes);
QByteArray encode(const QString &text);

} // namespace prjtray::Windows1252
