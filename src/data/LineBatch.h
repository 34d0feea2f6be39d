#pragma once
// The import's transactions on the local connection. Lines are applied in transactions of
// at most batchLines lines or batchMs milliseconds: one commit, and one flush of the server's
// log, per batch instead of per line. A statement that the server refuses inside a batch is
// undone alone; the point-of-sale program's own writers wait at most one batch for a row.
// Read committed, as the lines always were: each look-up sees what others committed
// meanwhile. A batch that the file's import leaves any other way (a lost connection, a read
// failure) is rolled back: the file stays and is imported again, and a line applies by its
// key, so the replay leaves the tables as one run does.

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QString>
#include <optional>

namespace prjtray {

class LineBatch {
public:
    static constexpr int batchLines = 500;
    static constexpr qint64 batchMs = 200;

    // The server undid the open batch: the lines before the refused one are gone.
    struct Undone {
        QString why;
    };

    explicit LineBatch(QSqlDatabase db)
        : m_db(std::move(db))
    {
    }
    ~LineBatch();
    LineBatch(const LineBatch &) = delete;
    LineBatch &operator=(const LineBatch &) = delete;

    // Before a line's first statement: opens a batch when none is open.
    void lineStarts();
    // After a line: commits when the batch is full or old enough.
    void lineEnded();
    void commit();
    // After a refused line: throws Undone (or the lost connection) when the batch is gone.
    void checkStillOpen();

private:
    QSqlDatabase m_db;
    bool m_open = false;
    std::optional<bool> m_statementLogging;
    int m_lines = 0;
    QElapsedTimer m_started;
};

} // namespace prjtray
