#pragma once
// The local log, prjTray.log beside the executable: one line per notable event.
//
// The file is created readable and writable by its owner only (it holds clients' names
// and documents), capped at maxBytes and rotated into .1 .. .3. Before open() is called,
// or when the file cannot be written, lines still reach standard error when echo is on.
// A line that a full disk cut short (or a crash in its write) stays a fragment on a line of
// its own: the next line written starts on a new one.
// Never log a password.

#include <QDateTime>
#include <QString>
#include <functional>

namespace prjtray {

class Log {
public:
    static constexpr qint64 maxBytes = 5 * 1024 * 1024;
    static constexpr int keptFiles = 3;

    static void open(const QString &path, bool echoToStderr);
    static void close();
    // Writes `line` as one line of the log (see oneLine).
    static void write(const QString &line);
    // A line that a lasting condition may write at every pass (a step's error, a message of
    // headless mode, a file that waits for the server): written the first time, then counted,
    // with a line a minute of the counts and one when a pass ends without it (see
    // RepeatedLines). A line that comes once is written once.
    static void recurring(const QString &line);
    // The end of a pass: the recurring lines not written during it have stopped. Called by the
    // processing cycle; without passes, repeats stay counted and unwritten.
    static void passEnded();
    // Qt's own messages (a driver's or a class's warnings) go through this log from now on, one
    // escaped line each, as recurring lines; not to standard error as Qt would write them.
    static void takeQtMessages();
    // Tests: the clock of the time stamps and of the minute of recurring lines; empty: the
    // system's.
    static void setClock(std::function<QDateTime()> clock);
    // One event, one line, nothing that a terminal would act on and nothing that makes the line
    // read other than it is: line breaks (driver texts have them), other control characters,
    // the Unicode line and paragraph separators and the bidirectional controls (which reorder
    // what a terminal or an editor shows) of file names or messages are shown escaped.
    //   "a\r\nb\rc"  ⇒  "a\\nb\\rc"        "x\ty\x1b[2J"  ⇒  "x\\x09y\\x1b[2J"
    //   U+2028, U+202E  ⇒  "\\u2028", "\\u202e"   (four digits past 0xFF, two below)
    // A backslash of the text stays as it is: the escapes are for the eye, not to be undone.
    static QString oneLine(const QString &line);
    // True for the characters that oneLine shows escaped.
    static bool shownEscaped(char16_t c);
    static QString path();
};

} // namespace prjtray
