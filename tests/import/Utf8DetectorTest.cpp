/*
 * Runs a table of byte strings through the detector twice, once whole and once a byte at a time,
 * and requires the same verdict and the same first character from both. The table sets well-formed
 * multi-byte text against ASCII, cut-off, overlong, surrogate and out-of-range sequences.
 */
#include "Utf8Detector.h"

#include <gtest/gtest.h>

using namespace prjtray;

TEST(Utf8Detector, onlyValidUtf8WithACharacterBeyondAscii_looksLikeUtf8_inOneChunkOrByteByByte)
{
    struct Case {
        const char *name;
        // A \x escape swallows every hex digit after it, so the byte-order mark's literal is split
        // before "abc".
        QByteArray bytes;
        QByteArray first; // empty: does not look like UTF-8
    } cases[] = {
        {"a client line pasted as UTF-8", "000001;Jo\xC3\xA3o da Concei\xC3\xA7\xC3\xA3o;\r\n", "\xC3\xA3"},
        {"three- and four-byte characters", "\xE2\x82\xAC 10,00 \xF0\x9F\x98\x80", "\xE2\x82\xAC"},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         "abc",
         "\xEF\xBB\xBF"},
        {"the same line in Windows-1252", "000001;Jo\xE3o da Concei\xE7\xE3o;\r\n", {}},
        {"ASCII only", "000001;Joao;\r\n", {}},
        {"empty", "", {}},
        {"UTF-8 and then a Windows-1252 byte", "Jo\xC3\xA3o Jos\xE9", {}},
        {"a character cut off at the end", "Jo\xC3\xA3o \xC3", {}},
        {"an overlong slash", "\xC0\xAF", {}},
        {"an overlong three-byte form", "\xE0\x80\xAF", {}},
        {"a surrogate", "\xED\xA0\x80", {}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {}},
        {"a lone continuation byte", "a\x80z", {}},
    };
    for (const Case &c : cases) {
        Utf8Detector whole;
        whole.feed(c.bytes);
        EXPECT_EQ(whole.looksLikeUtf8(), !c.first.isEmpty()) << c.name;
        if (!c.first.isEmpty()) {
            EXPECT_EQ(whole.firstCharacter(), c.first) << c.name;
        }
        Utf8Detector bytewise;
        // The view covers just b, which the next turn overwrites, so the detector has to carry a
        // half-read character over between calls by itself.
        for (char b : c.bytes) bytewise.feed(QByteArrayView(&b, 1));
        EXPECT_EQ(bytewise.looksLikeUtf8(), whole.looksLikeUtf8()) << c.name << ", byte by byte";
        EXPECT_EQ(bytewise.firstCharacter(), whole.firstCharacter()) << c.name << ", byte by byte";
    }
}
