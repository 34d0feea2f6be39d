#include "DbError.h"

#include <QStringList>

namespace prjtray {

QString dbMessage(const QSqlError &error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

bool isConnectionLost(const QSqlError &error)
{
    // The client's words for a connection that is gone or cannot be made, and the server's for
    // the same: shutting down (1053), connection killed (1927), idle time-out (4031).
    static const QStringList codes = {QStringLiteral("2002"), QStringLiteral("2003"), QStringLiteral("2006"),
                                      QStringLiteral("2013"), QStringLiteral("2055"), QStringLiteral("1053"),
                                      QStringLiteral("1927"), QStringLiteral("4031")};
    return codes.contains(error.nativeErrorCode());
}

QString messageOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace prjtray
