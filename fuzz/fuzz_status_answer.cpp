// prjTray --status reading an answer from whoever listens on the instance socket: any bytes
// give a text with no control character but its line breaks, a JSON line that reads back to the
// same object, and an exit code of 0 to 3.
#include "Log.h"
#include "StatusReport.h"

#include <QJsonDocument>
#include <cstdint>

using namespace prjtray;

namespace {

bool plain(const QString &text, bool lineBreaks)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' && lineBreaks) continue;
        if (Log::shownEscaped(u)) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QJsonObject status = document.object();
    const QString text = statusReportText(status);
    if (!text.endsWith(u'\n') || !plain(text, true)) __builtin_trap();
    const QByteArray json = statusReportJson(status);
    if (!json.endsWith('\n') || !plain(QString::fromUtf8(json.chopped(1)), false)) __builtin_trap();
    if (QJsonDocument::fromJson(json).object() != status) __builtin_trap();
    const int code = statusExitCode(status);
    if (code < 0 || code > 3) __builtin_trap();
    return 0;
}
