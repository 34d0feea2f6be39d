#include "CommandLine.h"

namespace prjtray {

// Compiled into each executable on its own: the package's build names its program folder, the
// others have none and keep the executable's folder (make run, the tests).
QString packagedProgramFolder()
{
#ifdef PRJTRAY_DEFAULT_FOLDER
    return QStringLiteral(PRJTRAY_DEFAULT_FOLDER);
#else
    return {};
#endif
}

} // namespace prjtray
