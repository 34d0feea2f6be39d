#pragma once
// The product import: product files of 18 fields from produtos/ into the table produtos.
//
// A line whose field 18 is exactly "*" deletes the products with its reference (field 12);
// any other line inserts the product, or updates the one whose stored reference equals
// field 12 exactly (one whose stored reference is the same only without regard to case,
// accents or trailing blanks is left alone, logged, not counted as applied). CODIGO (field 1) is written only
// when the product is new; the factory code (field 7) is zero-filled on the left to 13 characters; field 9 is
// a short date and is left untouched when it is not one. Keys are cut to the column's width before the
// look-up and the deletion, exactly as they are cut when stored, so that a long reference
// finds its own row again.

#include "ImportRun.h"

#include <QStringList>

namespace prjtray {
class DataModule;

class ProductImport : public LineHandler {
public:
    ProductImport(DataModule &dataModule, StepUi &ui,
                  std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc);

    // One run of the import; the first step of every pass.
    void ProcessaProdutos() { m_run.run(); }
    const ImportRun &run() const { return m_run; }
    ImportRun &run() { return m_run; }

    void handle(const QList<QByteArrayView> &fields, const QByteArray &line, ImportContext &context) override;
    void checkTable() override;

private:
    DataModule &m_dataModule;
    ImportRun m_run;
};

} // namespace prjtray
