#pragma once
// The password scrambler of the configuration file.
//
// Scrambled text: the seed byte, then one byte per password character, each as two
// upper-case hex digits; every byte mixes the character with the key and the previous
// output byte. Characters are 8-bit codes of Windows-1252 on both sides.
//
//   CriptografaSenha("C", "abc")     => e.g. "3F9A07C1"  (seed differs per call)
//   CriptografaSenha("D", "3F9A07C1") => "abc"
//   CriptografaSenha("c", "abc")     => ""   (mode is case-sensitive)
//   CriptografaSenha("D", "")        => ""
//   CriptografaSenha("D", "3FZZ")    => throws ScrambleError "'$ZZ' is not a valid integer value"
//
// Unscrambling reads pairs from the third character while the position is below the
// length: a text of three characters reads its lone third character as one hex digit,
// and odd lengths of five or more ignore their last character. Codes 0 and 255 may not
// round-trip (0 returns as 255 unless the running value is 255, and the reverse).
//
// Unlike the old routine, scrambling lets no pending events run: a nested event loop
// here could start a whole processing pass inside the data module's creation.

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace prjtray {

class ScrambleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Byte-level core. `seed` is used for mode "C" only; pass -1 to draw it at random.
QByteArray scrambleBytes(const QByteArray &mode, const QByteArray &value, int seed = -1);

// True when scrambling `plain` comes back unchanged from unscrambling (codes 0 and 255
// can change, see above). Tools that write a password by hand check this first.
bool scramblesFaithfully(const QString &plain);

} // namespace prjtray

// Text-level entry point with the name the configuration code uses.
QString CriptografaSenha(const QString &mode, const QString &value);
