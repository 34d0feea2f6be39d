#pragma once
// The declared fields of the data module's datasets, with their kinds and widths: the one
// place where the widths live. Text written through a field is cut to its width (a strict
// MariaDB would refuse it otherwise), and a dataset opened on a relation that lacks one of
// its declared fields fails with a field-not-found error.

#include <QSqlRecord>
#include <QString>
#include <span>

namespace prjtray {

enum class FieldKind { Text, Memo, Integer, DateTime };

struct FieldDef {
    const char *name;
    FieldKind kind;
    int width; // characters, for Text; 0 otherwise
};

namespace fields {
extern const std::span<const FieldDef> TabCliente;             // table clientes
extern const std::span<const FieldDef> TabProduto;             // table produtos
extern const std::span<const FieldDef> qrySelecionaItensVenda; // view vendas_tef, 48 fields
extern const std::span<const FieldDef> qryBuscaTipo;           // entrada_saida
} // namespace fields

// The field of that name (case-insensitive), or nullptr.
const FieldDef *findField(std::span<const FieldDef> fields, QStringView name);

// A text value as the field stores it: cut to the field's width, and never null (Qt binds
// a null QString as SQL NULL, where the system writes an empty text).
QString fieldText(const FieldDef &field, const QString &text);

// Throws DbError "<dataset>: Field '<name>' not found" when the record lacks a declared field.
void requireFields(const QSqlRecord &record, std::span<const FieldDef> fields, const QString &dataset);

} // namespace prjtray
