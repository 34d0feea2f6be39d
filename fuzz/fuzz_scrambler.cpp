// The password unscrambler over any text, and the round trip of every text it accepts.
#include "PasswordScrambler.h"
#include "Windows1252.h"

#include <cstdint>

using namespace prjtray;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = Windows1252::decode(bytes);
    try {
        CriptografaSenha(QStringLiteral("D"), text);
    } catch (const ScrambleError &) {
        // not a scrambled text: refused with its message
    }
    // Every text of Windows-1252 characters without the codes 0 and 255 comes back (those two
    // come back or not depending on the byte before them), and whatever the scrambler accepts
    // comes back through the password functions themselves.
    const bool plainCodes = !bytes.contains('\0') && !bytes.contains('\xFF');
    const bool accepted = scramblesFaithfully(text);
    if (plainCodes && !accepted) __builtin_trap();
    if (accepted &&
        CriptografaSenha(QStringLiteral("D"), CriptografaSenha(QStringLiteral("C"), text)) != text)
        __builtin_trap();
    return 0;
}
