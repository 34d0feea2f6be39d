#include "LegacyWaits.h"

#include <QSqlQuery>
#include <QSqlResult>

#include <sql.h>
#include <sqlext.h>

namespace prjtray::legacywait {

QString dataSourceName(unsigned spelling)
{
    QString name = QStringLiteral("MIRSOL");
    for (qsizetype i = 0; i < name.size(); ++i)
        if (spelling & (1u << i)) name[i] = name[i].toLower();
    return name + QStringLiteral(";Timeout=%1;NoCreat=1").arg(busyTimeoutMs);
}

void limitStatement(QSqlQuery &query)
{
    const QSqlResult *result = query.result();
    if (!result) return;
    const QVariant handle = result->handle();
    if (handle.metaType() != QMetaType::fromType<SQLHANDLE>()) return; // not an ODBC statement
    SQLHANDLE statement = *static_cast<const SQLHANDLE *>(handle.constData());
    if (!statement) return;
    SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(queryTimeoutSeconds)), 0);
}

} // namespace prjtray::legacywait
