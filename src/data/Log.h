#pragma once
// The local log, prjTray.log beside the executable: one line per notable event.
//
// The file is created readable and writable by its owner only (it holds clients' names
// and documents), capped at maxBytes and rotated into .1 .. .3. Before open() is called,
// or when the file cannot be written, lines still reach standard error when echo is on.
// Never log a password.

#include <QString>

namespace prjtray {

class Log {
public:
    static constexpr qint64 maxBytes = 5 * 1024 * 1024;
    static constexpr int keptFiles = 3;

    static void open(const QString &path, bool echoToStderr);
    static void close();
    // Writes `line` as one line of the log (see oneLine).
    static void write(const QString &line);
    // One event, one line, nothing that a terminal would act on: line breaks (driver texts
    // have them) and other control characters of file names or messages are shown escaped.
    //   "a\r\nb\rc"  ⇒  "a\\nb\\rc"        "x\ty\x1b[2J"  ⇒  "x\\x09y\\x1b[2J"
    static QString oneLine(const QString &line);
    static QString path();
};

} // namespace prjtray
