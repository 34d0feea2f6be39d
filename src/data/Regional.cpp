#include "Regional.h"

#include <QDateTime>

#include <cmath>
#include <memory>

namespace prjtray {
namespace {

std::unique_ptr<Regional> &instance()
{
    static std::unique_ptr<Regional> regional;
    return regional;
}

QChar firstSeparator(const QString &format, QChar fallback)
{
    for (QChar c : format)
        if (!c.isLetter() && c != u'\'') return c;
    return fallback;
}

// Reads up to `maxDigits` digits at `pos`; returns the number of digits read.
int readNumber(QStringView text, qsizetype &pos, int maxDigits, int &value)
{
    int digits = 0;
    value = 0;
    while (pos < text.size() && digits < maxDigits && text[pos].isDigit() && text[pos].unicode() < 128) {
        value = value * 10 + (text[pos].unicode() - u'0');
        ++pos;
        ++digits;
    }
    return digits;
}

} // namespace

Regional::Regional(const QLocale &locale)
    : m_locale(locale)
{
    m_decimal = locale.decimalPoint().isEmpty() ? QChar(u'.') : locale.decimalPoint().front();
    m_shortDate = locale.dateFormat(QLocale::ShortFormat);
    m_dateSeparator = firstSeparator(m_shortDate, u'/');

    // The long time is the short time with seconds, as the old platform's long format was.
    const QString shortTime = locale.timeFormat(QLocale::ShortFormat);
    m_timeSeparator = firstSeparator(shortTime, u':');
    m_longTime = shortTime;
    if (!m_longTime.contains(u's')) {
        const qsizetype minutes = m_longTime.indexOf(u"mm");
        if (minutes >= 0)
            m_longTime.insert(minutes + 2, m_timeSeparator + QStringLiteral("ss"));
        else
            m_longTime = QStringLiteral("HH:mm:ss").replace(u':', m_timeSeparator);
    }

    int n = 0;
    for (QChar c : m_shortDate) {
        const char letter = static_cast<char>(c.unicode());
        if ((letter == 'd' || letter == 'M' || letter == 'y') && n < 3 &&
            (n == 0 || (m_order[0] != letter && (n < 2 || m_order[1] != letter))))
            m_order[n++] = letter;
    }
    if (n != 3) {
        m_order[0] = 'd';
        m_order[1] = 'M';
        m_order[2] = 'y';
    }
}

const Regional &Regional::current()
{
    auto &regional = instance();
    if (!regional) regional = std::make_unique<Regional>(QLocale::system());
    return *regional;
}

void Regional::setCurrent(const QLocale &locale) { instance() = std::make_unique<Regional>(locale); }

std::optional<QDate> Regional::toDate(QStringView text, QDate today) const
{
    qsizetype pos = 0;
    auto skipBlanks = [&] {
        while (pos < text.size() && text[pos] == u' ') ++pos;
    };
    int values[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int count = 0;
    skipBlanks();
    for (; count < 3; ++count) {
        if (count > 0) {
            if (pos >= text.size() || text[pos] != m_dateSeparator) break;
            ++pos;
        }
        digits[count] = readNumber(text, pos, 4, values[count]);
        if (digits[count] == 0) return std::nullopt;
    }
    skipBlanks();
    if (pos != text.size() || count < 2) return std::nullopt;

    // Two numbers are day and month, in the order that the format gives them.
    char parts[3];
    int used = 0;
    for (char part : m_order)
        if (count == 3 || part != 'y') parts[used++] = part;

    auto thisYear = [&today] { return (today.isValid() ? today : QDate::currentDate()).year(); };
    int day = 0, month = 0, year = count == 3 ? 0 : thisYear();
    int yearDigits = 4;
    for (int i = 0; i < count; ++i) {
        if (parts[i] == 'y') {
            year = values[i];
            yearDigits = digits[i];
            continue;
        }
        if (digits[i] > 2) return std::nullopt;
        (parts[i] == 'd' ? day : month) = values[i];
    }
    if (yearDigits <= 2) {
        const int first = thisYear() - 50;
        year += first - first % 100;
        if (year < first) year += 100;
    }
    const QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;
    return date;
}

QString Regional::shortDate(QDate date) const { return m_locale.toString(date, m_shortDate); }

QString Regional::longTime(QTime time) const { return m_locale.toString(time, m_longTime); }

QString Regional::dayMonthYearHourMinute(const QDateTime &when) const
{
    const QString pattern = QStringLiteral("dd%1MM%1yy HH%2mm").arg(m_dateSeparator, m_timeSeparator);
    return m_locale.toString(when, pattern);
}

std::optional<double> Regional::toNumber(QStringView text) const
{
    // Sign, digits, at most one decimal separator, an optional exponent; nothing else.
    qsizetype pos = 0;
    QString plain;
    plain.reserve(text.size());
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) plain += text[pos++];
    int mantissaDigits = 0;
    bool separator = false;
    for (; pos < text.size(); ++pos) {
        const QChar c = text[pos];
        if (c.unicode() >= u'0' && c.unicode() <= u'9') {
            plain += c;
            ++mantissaDigits;
        } else if (c == m_decimal && !separator) {
            plain += u'.';
            separator = true;
        } else {
            break;
        }
    }
    if (mantissaDigits == 0) return std::nullopt;
    if (pos < text.size() && (text[pos] == u'e' || text[pos] == u'E')) {
        plain += u'e';
        ++pos;
        if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) plain += text[pos++];
        int exponentDigits = 0;
        for (; pos < text.size() && text[pos].unicode() >= u'0' && text[pos].unicode() <= u'9'; ++pos) {
            plain += text[pos];
            ++exponentDigits;
        }
        if (exponentDigits == 0) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    bool ok = false;
    const double value = plain.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace prjtray
