#include "DbError.h"

namespace prjtray {

QString dbMessage(const QSqlError &error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

bool isConnectionLost(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    return code == u"2002" || code == u"2003" || code == u"2006" || code == u"2013" || code == u"2055";
}

QString messageOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace prjtray
