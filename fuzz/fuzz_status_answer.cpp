// prjTray --status reading an answer from whoever listens on the instance socket: any bytes
// give a text and an exit code of 0 to 3, and an object read is written out and read back equal.
#include "StatusText.h"

#include <QJsonDocument>
#include <cstdint>

using namespace prjtray;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QJsonObject status = document.object();
    if (document.isObject() &&
        QJsonDocument::fromJson(QJsonDocument(status).toJson(QJsonDocument::Compact)).object() != status)
        __builtin_trap();
    const QString text = statusText(status);
    if (!text.endsWith(u'\n')) __builtin_trap();
    const int code = statusExitCode(status);
    if (code < 0 || code > 3) __builtin_trap();
    return 0;
}
