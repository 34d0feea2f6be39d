#include "DbError.h"

namespace prjtray {

QString dbMessage(const QSqlError &error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

bool connectionLostCode(unsigned code)
{
    // The client's words for a connection that is gone or cannot be made, and the server's for
    // the same: shutting down (1053), connection killed (1927), idle time-out (4031).
    switch (code) {
    case 2002:
    case 2003:
    case 2006:
    case 2013:
    case 2055:
    case 1053:
    case 1927:
    case 4031:
        return true;
    default:
        return false;
    }
}

bool isConnectionLost(const QSqlError &error)
{
    bool isNumber = false;
    const unsigned code = error.nativeErrorCode().toUInt(&isNumber);
    return isNumber && connectionLostCode(code);
}

QString messageOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace prjtray
