/*
 * Checks that decoding and encoding undo each other for all 256 byte values, then pins particular
 * characters and the question mark that replaces one the code page lacks.
 */
#include "Windows1252.h"

#include <gtest/gtest.h>

using namespace prjtray;

TEST(Windows1252, everyByte_roundTrips)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Windows1252::encode(Windows1252::decode(all)), all);
}

TEST(Windows1252, knownCharacters)
{
    EXPECT_EQ(Windows1252::decode("Jo\xE3o Concei\xE7\xE3o \x80"), QStringLiteral("João Conceição €"));
    // These five bytes have no character in the code page; they become the control characters of
    // equal value.
    EXPECT_EQ(Windows1252::decode("\x81\x8D\x8F\x90\x9D"),
              QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D"));
    EXPECT_EQ(Windows1252::encode(QStringLiteral("Ação – “ok”")), QByteArray("A\xE7\xE3o \x96 \x93ok\x94"));
    EXPECT_EQ(Windows1252::encode(QStringLiteral("日")), QByteArray("?"));
}
