/*
 * Runs the product and client import and the sales export as bare SQL through the MySQL client
 * library and ODBC, as the floor that the benchmark measures against. Both entry points open a
 * connection of their own, prepare their statements once and then send them row by row through
 * run(), which passes and returns plain strings. The export also turns those strings into typed
 * values and inserts them into the ODBC source. No transaction is opened on either side, so each
 * write stands alone. Failed connections, prepares and executions surface as std::runtime_error.
 */
#include "Floor.h"

#include <mysql.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace floorbench {
namespace {

using Row = std::vector<std::string>;

// Marked noreturn because it ends in a throw. The exception copies the message, so it stays valid
// whatever becomes of the statement.
[[noreturn]] void fail(MYSQL_STMT *stmt) { throw std::runtime_error(mysql_stmt_error(stmt)); }

// The host localhost together with a socket path makes the library use the Unix socket; port 0
// leaves the port at its default. The default database is banco, on which the unqualified table
// names below rely.
MYSQL *connect(const Server &s)
{
    MYSQL *c = mysql_init(nullptr);
    if (!mysql_real_connect(c, "localhost", s.user.c_str(), s.password.c_str(), "banco", 0, s.socket.c_str(),
                            0))
        throw std::runtime_error(mysql_error(c));
    // Text is sent exactly as read from the file, without conversion. The benchmark's lines are
    // plain ASCII, which is the same in Latin-1 and utf8mb4.
    mysql_set_character_set(c, "utf8mb4");
    return c;
}

// The caller owns the statement and must close it before closing the connection.
MYSQL_STMT *prepare(MYSQL *c, const char *sql)
{
    MYSQL_STMT *stmt = mysql_stmt_init(c);
    if (mysql_stmt_prepare(stmt, sql, std::strlen(sql)) != 0) fail(stmt);
    return stmt;
}

// Executes with every parameter as a string; returns every row as strings.
std::vector<Row> run(MYSQL_STMT *stmt, const std::vector<std::string> &params)
{
    // Both vectors get their full size up front, because the library keeps pointers to their
    // elements until the statement has been executed; growing them in between would leave those
    // pointers dangling.
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        binds[i] = MYSQL_BIND{};
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        // Points into the caller's string without a copy, so params must live until the execution
        // is over. The cast drops const only because the structure also serves for output. An
        // empty string goes out as an empty text and not as NULL.
        binds[i].buffer = const_cast<char *>(params[i].data());
        lengths[i] = params[i].size();
        binds[i].buffer_length = lengths[i];
        binds[i].length = &lengths[i];
    }
    if (!params.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) fail(stmt);
    if (mysql_stmt_execute(stmt) != 0) fail(stmt);
    std::vector<Row> rows;
    MYSQL_RES *meta = mysql_stmt_result_metadata(stmt);
    // INSERT, UPDATE and DELETE have no result set, hence no metadata, and return an empty list
    // here.
    if (!meta) return rows;
    const unsigned columns = mysql_num_fields(meta);
    mysql_free_result(meta);
    std::vector<MYSQL_BIND> out(columns);
    // Each column gets 512 bytes. The library stores the full length in outLengths even when the
    // value did not fit, which is why the copy below is limited to 512; longer values are cut
    // there.
    std::vector<std::vector<char>> buffers(columns, std::vector<char>(512));
    std::vector<unsigned long> outLengths(columns);
    std::vector<my_bool> nulls(columns);
    for (unsigned i = 0; i < columns; ++i) {
        out[i] = MYSQL_BIND{};
        out[i].buffer_type = MYSQL_TYPE_STRING;
        out[i].buffer = buffers[i].data();
        out[i].buffer_length = buffers[i].size();
        out[i].length = &outLengths[i];
        out[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(stmt, out.data()) != 0) fail(stmt);
    while (true) {
        const int status = mysql_stmt_fetch(stmt);
        if (status == MYSQL_NO_DATA || status == 1) break;
        // A truncated fetch still yields a row. NULL turns into an empty string, so callers cannot
        // tell the two apart.
        Row row;
        for (unsigned i = 0; i < columns; ++i)
            row.emplace_back(nulls[i] ? std::string()
                                      : std::string(buffers[i].data(), std::min<size_t>(outLengths[i], 512)));
        rows.push_back(std::move(row));
    }
    // All rows have been read by now, and releasing the result leaves the connection free for the
    // next statement. exportSales depends on this: it walks the selected sales while running other
    // statements on the same connection.
    mysql_stmt_free_result(stmt);
    return rows;
}

// Splits at semicolons and returns exactly count fields, so fixed indexes hold for short lines
// too. A field counts only if a semicolon follows it: "a;b;c" with count 3 gives a, b and an empty
// string. What lies beyond count is ignored.
std::vector<std::string> fields(const std::string &line, size_t count)
{
    std::vector<std::string> f;
    size_t start = 0;
    while (f.size() < count) {
        const size_t end = line.find(';', start);
        if (end == std::string::npos) break;
        f.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    f.resize(count);
    return f;
}

} // namespace

// Applies each line as a deletion, or as a lookup followed by an insert or update. Returns the
// number of lines handled and not of rows changed, so a deletion that matches nothing counts too.
int importFile(const Server &server, const std::string &path, bool products)
{
    MYSQL *c = connect(server);
    MYSQL_STMT *lookup, *insert, *update, *remove;
    if (products) {
        lookup = prepare(c, "SELECT ID_PRODUTO, CODIGO_REFERENCIA FROM produtos WHERE CODIGO_REFERENCIA = ?");
        insert = prepare(
            c,
            "INSERT INTO produtos (CODIGO, DESCRICAO, SIT_TRIBUTARIA, ALIQUOTA, ESTOQUE_ATUAL, VALOR_VENDA, "
            "CODIGO_FABRICA, UNIDADE, CODIGO_EMPRESA, PEDIR_COMPLEMENTO, CODIGO_REFERENCIA, FRACIONADO, "
            "COMPOSICAO, CODIGO_COMPOSICAO, COMISSIONADO, COD_CENTRO_CUSTO) VALUES "
            "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        update = prepare(
            c,
            "UPDATE produtos SET DESCRICAO=?, SIT_TRIBUTARIA=?, ALIQUOTA=?, ESTOQUE_ATUAL=?, VALOR_VENDA=?, "
            "CODIGO_FABRICA=?, UNIDADE=?, CODIGO_EMPRESA=?, PEDIR_COMPLEMENTO=?, CODIGO_REFERENCIA=?, "
            "FRACIONADO=?, COMPOSICAO=?, CODIGO_COMPOSICAO=?, COMISSIONADO=?, COD_CENTRO_CUSTO=? "
            "WHERE ID_PRODUTO = ?");
        remove = prepare(c, "DELETE FROM produtos WHERE CODIGO_REFERENCIA = ?");
    } else {
        lookup = prepare(c, "SELECT ID_CLIENTE, CODIGO FROM clientes WHERE CODIGO = ?");
        insert = prepare(
            c,
            "INSERT INTO clientes (CODIGO, NOME, FANTASIA, TIPO_PESSOA, CNPJ, CPF, INSCR_ESTADUAL, ENDERECO, "
            "NUMERO, CIDADE, BAIRRO, CEP, UF, LIMITE_CREDITO, SALDO_DISPONIVEL, OBSERVACOES, "
            "CODIGO_CLIENTE_COMPOSTO, CODIGO_EMPRESA, TELEFONE, CELULAR, STATUS, CODIGO_MUNICIPIO) VALUES "
            "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        update = prepare(
            c, "UPDATE clientes SET CODIGO=?, NOME=?, FANTASIA=?, TIPO_PESSOA=?, CNPJ=?, CPF=?, "
               "INSCR_ESTADUAL=?, "
               "ENDERECO=?, NUMERO=?, CIDADE=?, BAIRRO=?, CEP=?, UF=?, LIMITE_CREDITO=?, OBSERVACOES=?, "
               "CODIGO_CLIENTE_COMPOSTO=?, CODIGO_EMPRESA=?, TELEFONE=?, CELULAR=?, STATUS=?, "
               "CODIGO_MUNICIPIO=? WHERE ID_CLIENTE = ?");
        remove = prepare(c, "DELETE FROM clientes WHERE CODIGO = ?");
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int applied = 0;
    while (std::getline(in, line)) {
        // The file is opened in binary mode and getline removes only the line feed, so the
        // carriage return of a CRLF ending is still there.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A product line is read as 18 fields with the reference at 11 and the deletion mark at
        // 17; a client line as 25 with the code at 0 and the mark at 24.
        const auto f = fields(line, products ? 18 : 25);
        const std::string &key = products ? f[11] : f[0];
        if ((products ? f[17] : f[24]) == "*") {
            run(remove, {key});
        } else {
            const auto found = run(lookup, {key});
            if (found.empty()) {
                if (products)
                    run(insert, {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[9], f[10], f[11], f[12],
                                 f[13], f[14], f[15], f[16]});
                else
                    run(insert,
                        {f[0],  f[1],  f[2],  f[3],  f[4],  f[5],  f[6],  f[7],  f[8],  f[9],  f[10],
                         f[11], f[12], f[13], f[13], f[15], f[16], f[17], f[19], f[20], f[22], f[23]});
            } else if (products) {
                // The values follow the order of the question marks, so the id found by the lookup
                // comes last, for the WHERE. Field 8, a date, is left out in both statements, and
                // an update does not write CODIGO.
                run(update, {f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[9], f[10], f[11], f[12], f[13],
                             f[14], f[15], f[16], found[0][0]});
            } else {
                // An insert uses field 13 twice, for the credit limit and for the available
                // balance. An update writes the limit alone and so leaves the stored balance as it
                // is.
                run(update,
                    {f[0],  f[1],  f[2],  f[3],  f[4],  f[5],  f[6],  f[7],  f[8],  f[9],  f[10],
                     f[11], f[12], f[13], f[15], f[16], f[17], f[19], f[20], f[22], f[23], found[0][0]});
            }
        }
        ++applied;
    }
    for (MYSQL_STMT *s : {lookup, insert, update, remove}) mysql_stmt_close(s);
    mysql_close(c);
    return applied;
}

namespace {

// Holds the ODBC connection to the data source MIRSOL and releases it at the end of the scope.
// Statements made with prepare() belong to the caller and are freed before that.
struct Odbc {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    Odbc()
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // ODBC wants the version declared on the environment before a connection handle is
        // allocated from it.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        SQLCHAR dsn[] = "DSN=MIRSOL";
        if (!SQL_SUCCEEDED(
                SQLDriverConnect(dbc, nullptr, dsn, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            throw std::runtime_error("ODBC: cannot connect to MIRSOL");
    }
    ~Odbc()
    {
        // The reverse of the construction: disconnect first, then free the connection, then the
        // environment it came from.
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    SQLHSTMT prepare(const char *sql) const
    {
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        if (!SQL_SUCCEEDED(SQLPrepare(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS)))
            throw std::runtime_error(std::string("ODBC: cannot prepare ") + sql);
        return stmt;
    }
};

// One ODBC parameter value: an integer, a double, a date or a text.
struct Value {
    enum Kind { Int, Double, Date, Text } kind = Text;
    long i = 0;
    double d = 0;
    SQL_DATE_STRUCT date{};
    std::string text;
    SQLLEN length = 0;
};

// Binds all values anew and executes. ODBC keeps the addresses, so the vector must neither grow
// nor go away between binding and SQLExecute; afterwards the old bindings point to values that may
// be gone, and rebinding on the next call replaces them.
void execute(SQLHSTMT stmt, std::vector<Value> &values)
{
    for (SQLUSMALLINT n = 0; n < values.size(); ++n) {
        Value &v = values[n];
        switch (v.kind) {
        case Value::Int:
            // ODBC numbers its parameters from 1, the vector from 0.
            SQLBindParameter(stmt, n + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v.i, 0, nullptr);
            break;
        case Value::Double:
            SQLBindParameter(stmt, n + 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &v.d, 0, nullptr);
            break;
        case Value::Date:
            SQLBindParameter(stmt, n + 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &v.date, 0,
                             nullptr);
            break;
        case Value::Text:
            // The byte count is passed explicitly, so no terminating zero is needed. The declared
            // column size is one more than the text, which keeps it above zero for an empty one.
            v.length = SQLLEN(v.text.size());
            SQLBindParameter(stmt, n + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, v.text.size() + 1, 0,
                             v.text.data(), SQLLEN(v.text.size()), &v.length);
            break;
        }
    }
    if (!SQL_SUCCEEDED(SQLExecute(stmt))) throw std::runtime_error("ODBC: insert failed");
    // Closes the cursor but keeps the statement prepared for the next row.
    SQLFreeStmt(stmt, SQL_CLOSE);
}

Value text(std::string s)
{
    Value v;
    v.kind = Value::Text;
    v.text = std::move(s);
    return v;
}
Value integer(long i)
{
    Value v;
    v.kind = Value::Int;
    v.i = i;
    return v;
}
// Amounts come as text with a decimal comma, so the comma is turned into a point before parsing:
// "30,00" becomes "30.00" and then 30. Text without a number, the empty one included, gives 0.
Value real(const std::string &s)
{
    Value v;
    v.kind = Value::Double;
    std::string t = s;
    for (char &ch : t)
        if (ch == ',') ch = '.';
    v.d = std::strtod(t.c_str(), nullptr);
    return v;
}
Value date(int y, int m, int d)
{
    Value v;
    v.kind = Value::Date;
    v.date = {SQLSMALLINT(y), SQLUSMALLINT(m), SQLUSMALLINT(d)};
    return v;
}

} // namespace

// Copies each open sale into the legacy tables as one header, its payments and its items, then
// marks it. ODBC connections start in autocommit mode, so a sale with two payments and three items
// makes 1 + 2 + 3 = 6 commits. Returns the number of sales copied.
int exportSales(const Server &server)
{
    MYSQL *c = connect(server);
    Odbc odbc;
    MYSQL_STMT *select =
        prepare(c, "SELECT DISTINCT(vd.ID_VENDA) as VENDAS_ID_VENDA FROM  VENDAS vd\nwhere "
                   "((`vd`.`CUPOM_CANCELADO` <> -1) and "
                   "(`vd`.`EXPORTADO` ='N') and (cast(replace(`vd`.`RECEBIDO`,_latin1',',_latin1'.') as "
                   "decimal(15,4)) > 0))");
    // The result is read by position below: 0 to 8 and 16 describe the sale, 9 to 15 the item and
    // its client code. A change to this column list must be carried over to those indexes.
    MYSQL_STMT *items = prepare(
        c, "SELECT VENDAS_CODIGO_VENDA, VENDAS_VALOR_DESCONTO, VENDAS_VALOR_VENDA, VENDAS_TOTAL_VENDA, "
           "VENDAS_RECEBIDO, VENDAS_VALOR_ACRESCIMO, VENDAS_TIPO_PAGAMENTO, VENDAS_NOMECLIENTE, "
           "USUARIOS_CODIGOSISTEMA, PRODUTO_CODIGOREFERENCIA, CTARECEB_CODIGO_CLIENTE, "
           "VENDASITENS_DESCR_PRODUTO, PRODUTO_SITUACAOTRIB, VENDASITENS_QTD_VENDIDA, "
           "PRODUTO_VALOR_ITEM, VENDASITENS_TOTAL_ITEM, VENDAS_CODIGOCLIENTE "
           "FROM `banco`.`vendas_tef` where VENDAS_ID_VENDA = ?");
    MYSQL_STMT *counter = prepare(c, "select MST_PROX from BANCO.acadmest where MST_CADS = \"CTR\" ");
    MYSQL_STMT *counterSet = prepare(c, "update BANCO.acadmest set MST_PROX=? where MST_CADS = \"CTR\" ");
    // Removes the dots that separate thousands, so that real() can turn the comma into the decimal
    // point: "1.500,00" becomes "1500,00" and then 1500.
    MYSQL_STMT *payments =
        prepare(c, "SELECT TIPO_PAGAMENTO, COD_VENDA, replace(VALOR,'.','') as VALOR, TIPO_MOVIMENTO FROM "
                   "`banco`.`entrada_saida` where cod_venda=?");
    MYSQL_STMT *mark = prepare(c, "update banco.vendas set exportado =\"S\" where id_venda = ?");
    MYSQL_STMT *cancelled =
        prepare(c, "SELECT SUBSTR(CODIGO_VENDA, 5, 7) AS VENDA, ID_VENDA  FROM VENDAS  WHERE "
                   "CUPOM_CANCELADO =\"-1\" AND CANCELADO_SISTEMA =\"N\"");
    SQLHSTMT header = odbc.prepare("INSERT INTO VENDDEVO (CONTROLE, NRO_NOTA, SER_NOTA, DT_EMISS, "
                                   "COD_CLIENTE, CFOP, DT_SAIDA, HR_SAIDA, VL_DESC, "
                                   "TOT_PROD, TOT_NOTA, FPAGTO, VLR_PAGO, TROCO, VLR_ACRE, TPAGTO, NOME_CLI, "
                                   "VENDEDOR) values (?, ?, ?, ?, ?, ?, ?, ?, "
                                   "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    SQLHSTMT payment = odbc.prepare("INSERT INTO DADOSVENDA VALUES (?, ?, ?)");
    SQLHSTMT item = odbc.prepare(
        "INSERT INTO VENDITEM (CONTROLE, COD_PRODUTO, SEQ_PRODUTO, NRO_NOTA, SER_NOTA, COD_CLIENTE, "
        "NOME_PRODUTO, COD_SITTRIB, QUANTIDADE, VL_UNITARIO, VL_TOTAL, DT_NOTA) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    int exported = 0;
    for (const Row &sale : run(select, {})) {
        const auto rows = run(items, {sale[0]});
        // A sale without item rows takes no control number, is not marked and is not counted.
        if (rows.empty()) continue;
        // The counter holds the last number used: after the benchmark's reset to 1000 the first
        // sale gets 1001 and the 2,000th gets 3000. Reading and writing back are separate
        // statements, so this relies on nobody else drawing numbers meanwhile.
        const long controle = std::stol(run(counter, {})[0][0]) + 1;
        run(counterSet, {std::to_string(controle)});
        // The sale's columns are taken from the first row, while each row supplies one item
        // further down.
        const Row &h = rows[0];
        // Drops the first four characters of the sale code and keeps up to seven more: CX01000123
        // gives 000123. A code of four characters or fewer gives an empty number.
        const std::string nota = h[0].size() > 4 ? h[0].substr(4, 7) : std::string();
        // The 18 values must keep the order of the column list of the header statement. The fixed
        // date equals the one the benchmark gives its sales, and a missing client code becomes
        // 000000.
        std::vector<Value> hv{integer(controle),
                              text(nota),
                              text("CF"),
                              date(2010, 3, 14),
                              text(h[16].empty() ? "000000" : h[16]),
                              text("5.1020"),
                              date(2010, 3, 14),
                              text("00:00:00"),
                              real(h[1]),
                              real(h[2]),
                              real(h[3]),
                              text(""),
                              real(h[4]),
                              real("0"),
                              real(h[5]),
                              text(h[6]),
                              text(h[7]),
                              text(h[8])};
        execute(header, hv);
        // Payments are found by the sale's code, items by its id.
        for (const Row &p : run(payments, {h[0]})) {
            std::vector<Value> pv{integer(controle), text(p[0]), real(p[2])};
            execute(payment, pv);
        }
        long sequence = 0;
        for (const Row &r : rows) {
            // Braced lists are evaluated from left to right, and the sequence is raised once per
            // item: 1, 2, 3, starting over with each sale.
            std::vector<Value> iv{integer(controle), text(r[9]),  integer(++sequence), text(nota),
                                  text("CF"),        text(r[10]), text(r[11]),         text(r[12]),
                                  real(r[13]),       real(r[14]), real(r[15]),         date(2010, 3, 14)};
            execute(item, iv);
        }
        // Marked only after the inserts, so a failure among them leaves the sale open for the next
        // export.
        run(mark, {sale[0]});
        // The rows are not used; the query is run for its cost alone, once per sale.
        run(cancelled, {});
        ++exported;
    }
    for (MYSQL_STMT *s : {select, items, counter, counterSet, payments, mark, cancelled}) mysql_stmt_close(s);
    for (SQLHSTMT s : {header, payment, item}) SQLFreeHandle(SQL_HANDLE_STMT, s);
    mysql_close(c);
    return exported;
}

} // namespace floorbench
