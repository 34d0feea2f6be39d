/*
 * Checks the password scrambling both through scrambleBytes, where the seed can be fixed, and
 * through CriptografaSenha, which works on text and takes no seed. Scrambled text is two hex
 * digits for the seed and two for each character. Each character is added to a running value,
 * reduced modulo 255 and combined by XOR with a key position; the result is the next running
 * value. Unscrambling therefore has to read the pairs from the start, in order.
 */
#include "PasswordScrambler.h"

#include "BuildSettings.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace prjtray;

namespace {

QByteArray allCodes(int from, int to)
{
    QByteArray bytes;
    for (int c = from; c <= to; ++c) bytes += static_cast<char>(c);
    return bytes;
}

} // namespace

TEST(PasswordScrambler, everyCodeFrom1To254_roundTripsUnderEverySeed)
{
    const QByteArray codes = allCodes(1, 254);
    // With a running value of 200, code 100 gives 300 % 255 = 45 before the XOR. Going back, 45 is
    // not above 200, so 45 - 200 + 255 = 100. This holds for codes 1 to 254 under each seed.
    for (int seed = 0; seed < 256; ++seed) {
        const QByteArray scrambled = scrambleBytes("C", codes, seed);
        ASSERT_EQ(scrambled.size(), 2 + 2 * codes.size());
        ASSERT_EQ(scrambleBytes("D", scrambled), codes) << "seed " << seed;
    }
}

TEST(PasswordScrambler, twentyScramblings_differButAllUnscrambleToThePassword)
{
    QSet<QString> texts;
    for (int i = 0; i < 20; ++i) {
        const QString scrambled = CriptografaSenha(QStringLiteral("C"), QStringLiteral("s3nh@X"));
        // Two digits for the seed and two for each of the six characters.
        EXPECT_EQ(scrambled.size(), 14);
        EXPECT_EQ(scrambled, scrambled.toUpper());
        EXPECT_EQ(CriptografaSenha(QStringLiteral("D"), scrambled), QStringLiteral("s3nh@X"));
        texts.insert(scrambled);
    }
    // Seeds may repeat among the twenty, so only two different texts are asked for.
    EXPECT_GT(texts.size(), 1);
}

TEST(PasswordScrambler, the95thCharacter_reusesKeyPosition1)
{
    const QByteArray password(95, 'a');
    const QByteArray scrambled = scrambleBytes("C", password, 'a');
    int r = 'a';
    int k = 0;
    for (int i = 1; i <= 95; ++i) {
        // The position runs from 1 to 94 and then starts again at 1, so character 95 shares its
        // key byte with character 1.
        k = k < 94 ? k + 1 : 1;
        const int expected = ((r + 'a') % 255) ^ static_cast<unsigned char>(build::scrambleKey[k - 1]);
        // The seed fills offsets 0 and 1, so the pair of character i, counted from 1, starts at 2
        // * i.
        ASSERT_EQ(scrambled.mid(2 * i, 2).toInt(nullptr, 16), expected) << "character " << i;
        r = expected;
    }
    EXPECT_EQ(k, 1); // the 95th character used position 1
    EXPECT_EQ(scrambleBytes("D", scrambled), password);
}

TEST(PasswordScrambler, codes0And255_changeAsTheAlgorithmSays)
{
    // 0 comes back as 255 unless the running value before it is 255; 255 comes back as 0
    // exactly when it is.
    for (int seed = 0; seed < 256; ++seed) {
        // Codes 0 and 255 are equal modulo 255. With seed 10 both give 10, which comes back as 10
        // - 10 + 255 = 255; with seed 255 both give 0, which comes back as 0 - 255 + 255 = 0.
        const QByteArray zero = scrambleBytes("D", scrambleBytes("C", QByteArray(1, '\0'), seed));
        EXPECT_EQ(static_cast<unsigned char>(zero[0]), seed == 255 ? 0 : 255);
        const QByteArray full = scrambleBytes("D", scrambleBytes("C", QByteArray(1, '\xFF'), seed));
        EXPECT_EQ(static_cast<unsigned char>(full[0]), seed == 255 ? 0 : 255);
    }
}

TEST(PasswordScrambler, unscrambling_readsThePairsTheAlgorithmReads)
{
    // The seed 3C and three pairs. The "Z" added to the cut inputs below is no hex digit, so
    // reading it would raise the conversion error.
    const QByteArray scrambled = scrambleBytes("C", "abc", 0x3C); // 8 digits
    struct Case {
        const char *name;
        QByteArray input;
        QByteArray expected;
    } cases[] = {
        {"lower-case hex reads the same", scrambled.toLower(), "abc"},
        {"length 7 ignores its last character", scrambled.left(6) + "Z", "ab"},
        {"length 5 ignores its last character", scrambled.left(4) + "Z", "a"},
        {"length 4 is seed and one pair", scrambled.left(4), "a"},
    };
    for (const Case &c : cases) EXPECT_EQ(scrambleBytes("D", c.input), c.expected) << c.name;

    // Three characters: the lone third one is read as a single hex digit.
    const QByteArray three = scrambled.left(2) + "7";
    const int x = static_cast<unsigned char>(build::scrambleKey[0]) ^ 7;
    const int r = 0x3C;
    // The running value is the seed, 60. An x of 100 would give 40, and an x of 10 would wrap to
    // 10 - 60 + 255 = 205.
    EXPECT_EQ(static_cast<unsigned char>(scrambleBytes("D", three)[0]), r < x ? x - r : x - r + 255);
}

TEST(PasswordScrambler, modesAndEmptyValues)
{
    // Modes are case-sensitive and exactly one letter; anything else gives an empty text rather
    // than an error, even for input that could be unscrambled.
    EXPECT_EQ(CriptografaSenha(QStringLiteral("c"), QStringLiteral("abc")), QString());
    EXPECT_EQ(CriptografaSenha(QStringLiteral("d"), QStringLiteral("3C0A")), QString());
    EXPECT_EQ(CriptografaSenha(QStringLiteral("CD"), QStringLiteral("abc")), QString());
    EXPECT_EQ(CriptografaSenha(QString(), QStringLiteral("abc")), QString());
    EXPECT_EQ(CriptografaSenha(QStringLiteral("C"), QString()), QString());
    EXPECT_EQ(CriptografaSenha(QStringLiteral("D"), QString()), QString());
}

TEST(PasswordScrambler, textThatIsNotHexPairs_failsWithTheConversionError)
{
    // The message quotes the piece that failed, with a $ before it. "A" and "AB" pass as seeds, so
    // the error is about the first character's pair, which is empty.
    struct Case {
        const char *name;
        const char *input;
        const char *message;
    } cases[] = {
        {"plain password", "senha1", "'$se' is not a valid integer value"},
        {"one character", "A", "'$' is not a valid integer value"},
        {"two characters", "AB", "'$' is not a valid integer value"},
        {"bad seed", "G1A2", "'$G1' is not a valid integer value"},
    };
    for (const Case &c : cases) {
        try {
            CriptografaSenha(QStringLiteral("D"), QString::fromLatin1(c.input));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ScrambleError &e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

TEST(PasswordScrambler, accentedCharacters_travelAsWindows1252Codes)
{
    const QString scrambled = CriptografaSenha(QStringLiteral("C"), QStringLiteral("ação€"));
    // Five characters are five bytes in Windows-1252, where the euro sign is 0x80; UTF-8 would
    // need nine.
    EXPECT_EQ(scrambled.size(), 2 + 2 * 5);
    EXPECT_EQ(CriptografaSenha(QStringLiteral("D"), scrambled), QStringLiteral("ação€"));
    EXPECT_TRUE(scramblesFaithfully(QStringLiteral("ação€")));
    EXPECT_FALSE(scramblesFaithfully(QStringLiteral("日本")));
    // U+00FF is code 255, which comes back as 0 when the running value before it is 255, so it
    // cannot be relied on.
    EXPECT_FALSE(scramblesFaithfully(QString(QChar(0xFF))));
    EXPECT_TRUE(scramblesFaithfully(QString())) << "the empty password scrambles to the empty text";
}
