#pragma once
// The client import: client files of 25 fields from clientes/ into the table clientes.
//
// A line whose field 25 is exactly "*" deletes the clients with its code (field 1); any other
// line inserts the client, or updates the one whose stored code equals field 1 exactly (one
// that is the same only without regard to case, accents or trailing blanks is left alone,
// logged, not counted as applied).
// Field 14 is the credit limit, and on insert also the available balance; field 15 is never
// used; fields 19 and 22 are short dates, left untouched when they are not dates. The import
// shows nothing: its failures are error lines. The code is cut to the column's width before
// the look-up and the deletion, exactly as it is cut when stored.

#include "ImportRun.h"

#include <QStringList>

namespace prjtray {
class DataModule;

class ClientImport : public LineHandler {
public:
    ClientImport(DataModule &dataModule, StepUi &ui,
                 std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc);

    // One run of the import; the second step of every pass.
    void ProcessaClientes() { m_run.run(); }
    const ImportRun &run() const { return m_run; }
    ImportRun &run() { return m_run; }

    void handle(const QList<QByteArrayView> &fields, const QByteArray &line, ImportContext &context) override;
    void checkTable() override;

private:
    DataModule &m_dataModule;
    ImportRun m_run;
};

} // namespace prjtray
