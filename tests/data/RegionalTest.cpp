/*
 * Pins how Regional reads and writes dates and numbers in Brazilian Portuguese, with a few
 * American checks as contrast. The tables pair an input text with the value it must give, or with
 * an empty result where it must be refused, and a loop runs each table. The reference day is
 * passed in, not taken from the clock, so results don't change with the year.
 */
#include "Regional.h"

#include <gtest/gtest.h>

using namespace prjtray;

namespace {
const Regional ptBR{QLocale(QStringLiteral("pt_BR"))};
// Fills in the year a text leaves short: "14/03" falls in 2026, and of two-digit years 75 becomes
// 2075, 49 years ahead, while 76 becomes 1976 because 2076 would be 50 ahead.
const QDate today(2026, 12, 17);
} // namespace

TEST(Regional, shortDates_readAsTheOldPlatformReadThem)
{
    struct Case {
        const char *input;
        QDate expected; // invalid: not a date
    } cases[] = {
        {"14/3/2010", QDate(2010, 3, 14)},
        {"14/03/10", QDate(2010, 3, 14)},
        {" 14/03/2010 ", QDate(2010, 3, 14)},
        {"14/03", QDate(2026, 3, 14)},
        {"31/02/2010", QDate()},
        {"", QDate()},
        {"   ", QDate()},
        {"1/1/75", QDate(2075, 1, 1)},
        {"1/1/76", QDate(1976, 1, 1)},
        {"29/02/2024", QDate(2024, 2, 29)},
        {"14-03-2010", QDate()},
        {"14/03/2010 10:00", QDate()},
        {"014/03/2010", QDate()},
        {"14/03/", QDate()},
        {"aa/bb/cccc", QDate()},
    };
    for (const auto &c : cases) {
        const auto date = ptBR.toDate(QString::fromUtf8(c.input), today);
        if (c.expected.isValid()) {
            // ASSERT leaves the test here, since dereferencing an empty optional below would be
            // undefined.
            ASSERT_TRUE(date.has_value()) << '"' << c.input << '"';
            EXPECT_EQ(*date, c.expected) << '"' << c.input << '"';
        } else {
            // The streamed text is evaluated only when the check fails, and then date does hold a
            // value.
            EXPECT_FALSE(date.has_value())
                << '"' << c.input << "\" read as " << date->toString().toStdString();
        }
    }
}

TEST(Regional, numbers_readWithTheRegionalDecimalSeparatorOnly)
{
    struct Case {
        const char *input;
        std::optional<double> expected;
    } cases[] = {
        {"10,50", 10.5},
        {"-3", -3.0},
        {"+7", 7.0},
        {"0,5", 0.5},
        {",5", 0.5},
        {"10,", 10.0},
        {"1,5e2", 150.0},
        {"1E-2", 0.01},
        {"1.234,56", std::nullopt},
        {"10.50", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,2,3", std::nullopt},
        {"-", std::nullopt},
        {"1e", std::nullopt},
        {"R$ 5", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto value = ptBR.toNumber(QString::fromUtf8(c.input));
        // An empty optional differs from 0.0, so a refused text can't pass as a zero.
        EXPECT_EQ(value, c.expected) << '"' << c.input << '"';
        EXPECT_EQ(ptBR.numberOrZero(QString::fromUtf8(c.input)), c.expected.value_or(0.0)) << c.input;
    }
}

TEST(Regional, formats_useTheRegionalSeparatorsWithoutTimeZones)
{
    EXPECT_EQ(ptBR.decimalSeparator(), u',');
    EXPECT_EQ(ptBR.dateSeparator(), u'/');
    EXPECT_EQ(ptBR.shortDate(QDate(2010, 3, 14)), QStringLiteral("14/03/2010"));
    EXPECT_EQ(ptBR.longTime(QTime(14, 5, 9)), QStringLiteral("14:05:09"));
    // The seconds are cut, not rounded: 14:07:59 is written as 14:07.
    EXPECT_EQ(ptBR.dayMonthYearHourMinute(QDateTime(QDate(2010, 3, 5), QTime(14, 7, 59))),
              QStringLiteral("05/03/10 14:07"));
    // The short date format reads back what it writes.
    EXPECT_EQ(ptBR.toDate(ptBR.shortDate(QDate(1899, 12, 30)), today), QDate(1899, 12, 30));

    const Regional us{QLocale(QStringLiteral("en_US"))};
    EXPECT_EQ(us.toDate(QStringLiteral("3/14/2010"), today), QDate(2010, 3, 14));
    EXPECT_EQ(us.toNumber(QStringLiteral("10.5")), 10.5);
    EXPECT_FALSE(us.toNumber(QStringLiteral("10,5")).has_value());
}
