#include "PasswordScrambler.h"

#include "BuildSettings.h"
#include "Windows1252.h"

#include <QRandomGenerator>

namespace prjtray {
namespace {

constexpr int keyLength = sizeof(build::scrambleKey) - 1;
static_assert(keyLength == 94, "the scrambler key has 94 characters");

// Key positions count from 1 and wrap from 94 back to 1.
int advance(int k) { return k < keyLength ? k + 1 : 1; }
int keyCode(int k) { return static_cast<unsigned char>(build::scrambleKey[k - 1]); }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads one or two hex digits as the old platform's StrToInt("$" + text) did.
int readHex(const QByteArray &text)
{
    int value = 0;
    bool ok = !text.isEmpty();
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0) ok = false;
        value = value * 16 + d;
    }
    if (!ok) throw ScrambleError("'$" + text.toStdString() + "' is not a valid integer value");
    return value;
}

QByteArray scramble(const QByteArray &value, int seed)
{
    if (seed < 0) seed = static_cast<int>(QRandomGenerator::global()->bounded(256));
    QByteArray out = QByteArray::number(seed, 16).rightJustified(2, '0').toUpper();
    int r = seed;
    int k = 0;
    for (char ch : value) {
        const int c = static_cast<unsigned char>(ch);
        k = advance(k);
        const int v = ((r + c) % 255) ^ keyCode(k);
        out += QByteArray::number(v, 16).rightJustified(2, '0').toUpper();
        r = v;
    }
    return out;
}

QByteArray unscramble(const QByteArray &value)
{
    int r = readHex(value.left(2));
    int k = 0;
    qsizetype p = 3; // 1-based, as the algorithm counts
    QByteArray out;
    do {
        const int b = readHex(value.mid(p - 1, 2));
        k = advance(k);
        const int x = keyCode(k) ^ b;
        out += static_cast<char>(r < x ? x - r : x - r + 255);
        r = b;
        p += 2;
    } while (p < value.size());
    return out;
}

} // namespace

QByteArray scrambleBytes(const QByteArray &mode, const QByteArray &value, int seed)
{
    if (value.isEmpty()) return {};
    if (mode == "C") return scramble(value, seed);
    if (mode == "D") return unscramble(value);
    return {};
}

bool scramblesFaithfully(const QString &plain)
{
    const QByteArray bytes = Windows1252::encode(plain);
    if (Windows1252::decode(bytes) != plain) return false;
    if (bytes.isEmpty()) return true; // scrambles to the empty text, which reads back as empty
    for (int seed = 0; seed < 256; ++seed)
        if (unscramble(scramble(bytes, seed)) != bytes) return false;
    return true;
}

} // namespace prjtray

QString CriptografaSenha(const QString &mode, const QString &value)
{
    using namespace prjtray;
    const QByteArray result =
        scrambleBytes(mode.toLatin1(), mode == u"C" ? Windows1252::encode(value) : value.toLatin1());
    return Windows1252::decode(result);
}
