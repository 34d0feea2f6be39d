#include "ClientImport.h"

#include "DbError.h"
#include "Regional.h"
#include "StepUi.h"
#include "Windows1252.h"
#include "untDm.h"

namespace prjtray {

namespace {
const QString code = QStringLiteral("CODIGO");
const QString errorPrefix = QStringLiteral("Erro Processar Cliente Linha: ");
} // namespace

ClientImport::ClientImport(Tdm &dm, StepUi &ui, QStringList &ListaArquivos, QStringList &ListaErros)
    : m_dm(dm)
    , m_run(dm, ui, ListaArquivos, ListaErros, {QStringLiteral("clientes"), 25, false}, *this)
{
}

void ClientImport::handle(const QList<QByteArrayView> &fields, const QByteArray &line, ImportContext &context)
{
    QStringList f;
    for (QByteArrayView field : fields) f << Windows1252::decode(field);
    TableDataset &table = m_dm.TabCliente();
    StepUi &ui = context.ui();

    if (f[24] == u"*") {
        try {
            table.deleteByKey(code, f[0]);
        } catch (const DbError &e) {
            if (e.connectionLost()) throw;
            context.addError(QStringLiteral("Erro Processar Cliente Linha (Exclusão): "), line, messageOf(e));
        }
        return;
    }

    const QList<TableDataset::Candidate> found = table.candidates(code, f[0]);
    ui.processEvents();
    const Regional &regional = Regional::current();
    const std::optional<QDate> birth = regional.toDate(f[18]);
    const std::optional<QDate> registered = regional.toDate(f[21]);

    auto values = [&](bool withBalance) {
        QList<FieldValue> v;
        v.reserve(27);
        v.append({{code, f[0]},
                  {QStringLiteral("NOME"), f[1]},
                  {QStringLiteral("FANTASIA"), f[2]},
                  {QStringLiteral("TIPO_PESSOA"), f[3]},
                  {QStringLiteral("CNPJ"), f[4]},
                  {QStringLiteral("CPF"), f[5]},
                  {QStringLiteral("INSCR_ESTADUAL"), f[6]},
                  {QStringLiteral("ENDERECO"), f[7]},
                  {QStringLiteral("NUMERO"), f[8]},
                  {QStringLiteral("CIDADE"), f[9]},
                  {QStringLiteral("BAIRRO"), f[10]},
                  {QStringLiteral("CEP"), f[11]},
                  {QStringLiteral("UF"), f[12]},
                  {QStringLiteral("LIMITE_CREDITO"), f[13]}});
        if (withBalance) v.append({QStringLiteral("SALDO_DISPONIVEL"), f[13]});
        v.append({{QStringLiteral("OBSERVACOES"), f[15]},
                  {QStringLiteral("CODIGO_CLIENTE_COMPOSTO"), f[16]},
                  {QStringLiteral("CODIGO_EMPRESA"), f[17]}});
        if (birth) v.append({QStringLiteral("DATA_NASCIMENTO"), *birth});
        v.append({{QStringLiteral("TELEFONE"), f[19]}, {QStringLiteral("CELULAR"), f[20]}});
        if (registered) v.append({QStringLiteral("DATA_CADASTRO"), *registered});
        v.append({{QStringLiteral("STATUS"), f[22]}, {QStringLiteral("CODIGO_MUNICIPIO"), f[23]}});
        return v;
    };

    if (found.isEmpty()) {
        try {
            table.insert(values(true));
        } catch (const DbError &e) {
            if (e.connectionLost()) throw;
            context.addError(errorPrefix, line, messageOf(e));
        }
        return;
    }

    ui.processEvents();
    const std::optional<qint64> exact = table.exactMatch(found, code, f[0]);
    if (!exact) return;
    ui.processEvents();
    try {
        table.update(*exact, values(false));
    } catch (const DbError &e) {
        if (e.connectionLost()) throw;
        context.addError(errorPrefix, line, messageOf(e));
    }
}

void ClientImport::checkTable() { m_dm.TabCliente().requireDeclaredFields(QStringLiteral("TabCliente")); }

} // namespace prjtray
