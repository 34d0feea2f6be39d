#include "LegacyWaits.h"

namespace prjtray::legacywait {

QString dataSourceName(unsigned spelling)
{
    QString name = QStringLiteral("MIRSOL");
    for (qsizetype i = 0; i < name.size(); ++i)
        if (spelling & (1u << i)) name[i] = name[i].toLower();
    return name + QStringLiteral(";Timeout=%1;NoCreat=1").arg(busyTimeoutMs);
}

} // namespace prjtray::legacywait
