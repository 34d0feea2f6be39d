#pragma once
// The machine's regional settings, read as the old platform read them.
//
// Dates (short date format of pt_BR, this year 2026):
//   toDate("14/3/2010")    => 2010-03-14      toDate(" 14/03/2010 ") => 2010-03-14
//   toDate("14/03/10")     => 2010-03-14      toDate("14/03")        => 2026-03-14
//   toDate("14/03/76")     => 1976-03-14      toDate("14/03/75")     => 2075-03-14
//   (two-digit years fall in this year - 50 .. this year + 49)
//   toDate("31/02/2010")   => nullopt         toDate("")             => nullopt
// Numbers (decimal comma):
//   toNumber("10,50") => 10.5   toNumber("-3") => -3   toNumber("1e3") => 1000
//   toNumber("1.234,56"), toNumber("nan"), toNumber(" 1"), toNumber("") => nullopt
//   numberOrZero(x) is toNumber(x) or 0.
// Times: longTime(14:05:09) => "14:05:09" (hours, minutes, seconds with the regional
// separator; Qt's long format would add a time-zone name).

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>
#include <optional>

namespace prjtray {

class Regional {
public:
    explicit Regional(const QLocale &locale);

    // The settings in force for the whole program: the system's, unless a test pinned others.
    static const Regional &current();
    static void setCurrent(const QLocale &locale);

    QChar decimalSeparator() const { return m_decimal; }
    QChar dateSeparator() const { return m_dateSeparator; }
    QChar timeSeparator() const { return m_timeSeparator; }
    QString shortDateFormat() const { return m_shortDate; } // Qt pattern letters
    QString longTimeFormat() const { return m_longTime; }   // Qt pattern letters
    QString name() const { return m_locale.name(); }

    // `today` (the current date when not given) is looked at only for a missing or two-digit
    // year: reading the local date costs a look at the time zone, once per date of a line.
    std::optional<QDate> toDate(QStringView text, QDate today = QDate()) const;
    QString shortDate(QDate date) const;
    QString longTime(QTime time) const;
    // Day, month, two-digit year, hour and minute with the regional separators.
    QString dayMonthYearHourMinute(const QDateTime &when) const;

    std::optional<double> toNumber(QStringView text) const;
    double numberOrZero(QStringView text) const { return toNumber(text).value_or(0.0); }

private:
    QLocale m_locale;
    QChar m_decimal;
    QChar m_dateSeparator;
    QChar m_timeSeparator;
    QString m_shortDate;
    QString m_longTime;
    char m_order[3]; // 'd', 'M', 'y' in the order of the short date format
};

} // namespace prjtray
