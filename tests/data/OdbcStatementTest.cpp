/*
 * Checks that positionalMarkers turns each :NAME outside quotes into a question mark and hands
 * back the names in the order of their markers, which is the order in which values must be bound.
 */
#include "OdbcStatement.h"

#include <gtest/gtest.h>

using prjtray::positionalMarkers;

TEST(PositionalMarkers, namesBecomeMarkers_outsideQuotedTextsAndIdentifiers)
{
    struct Case {
        const char *name;
        const char *sql;
        const char *expected;
        QStringList names;
    };
    // In "1:2, ':' , :_x1" only the last colon starts a name, since a name begins with a letter or
    // an underscore.
    const Case cases[] = {
        {"in order", "VALUES (:CONTROLE, :TIPO, :VALOR)", "VALUES (?, ?, ?)", {"CONTROLE", "TIPO", "VALOR"}},
        {"after a line break", "values (\n:CONTROLE) ", "values (\n?) ", {"CONTROLE"}},
        {"quoted texts and identifiers keep theirs",
         "SELECT ':A', \":B\", `:C` FROM T WHERE X = :D",
         "SELECT ':A', \":B\", `:C` FROM T WHERE X = ?",
         {"D"}},
        {"a colon alone, or before a digit, is no name",
         "SELECT 1:2, ':' , :_x1",
         "SELECT 1:2, ':' , ?",
         {"_x1"}},
        {"none", "SELECT 1 FROM VENDDEVO WHERE 1 = 0", "SELECT 1 FROM VENDDEVO WHERE 1 = 0", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so names from the case before cannot slip into the comparison.
        QStringList names;
        EXPECT_EQ(positionalMarkers(QString::fromUtf8(c.sql), names), QString::fromUtf8(c.expected));
        EXPECT_EQ(names, c.names);
    }
}
