/*
 * Reads the program's settings and opens, hands out and closes its local MySQL and legacy ODBC
 * connections, with the prepared statements cached on each. The constructor only registers the
 * local connection; DataModuleCreate reads the INI, puts its values into that connection and opens
 * it. A settings problem is kept in m_settingsProblem, which openConexao checks before it
 * connects. The legacy side opens when first asked for. On both sides statements are dropped
 * before the connection they were prepared on.
 */
#include "DataModule.h"

#include "BuildSettings.h"
#include "DbError.h"
#include "FileOps.h"
#include "IniFile.h"
#include "LegacyWaits.h"
#include "Log.h"
#include "PasswordGuard.h"
#include "PasswordScrambler.h"
#include "Regional.h"
#include "StepUi.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>

#include <QHash>
#include <QMutex>

namespace prjtray {

// Placeholders for the constructor; applySettings replaces them once the INI has been read and its
// password unscrambled.
LocalSettings settingsAtLoad()
{
    return {QStringLiteral("LOCALHOST"), QStringLiteral("BANCO1"), QStringLiteral("root"),
            QString::fromLatin1(build::defaultPassword)};
}

// The count per base starts at 0 and is never lowered, so a name is not handed out again even
// after its connection is removed: "Conexao", then "Conexao#1", then "Conexao#2". The mutex covers
// both the look-up and the increment.
QString uniqueConnectionName(const QString &base)
{
    // Tests create several data modules in one process; the program has one.
    static QMutex mutex;
    static QHash<QString, int> taken;
    const QMutexLocker lock(&mutex);
    const int n = taken[base]++;
    return n == 0 ? base : base + u'#' + QString::number(n);
}

namespace {

// Generous read and write limits: the stock reset updates every product in one statement.
const QString localConnectOptions =
    QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10;MYSQL_OPT_READ_TIMEOUT=600;MYSQL_OPT_WRITE_TIMEOUT=600");

// Shared by the data modules of the process; legacy() passes it to dataSourceName and
// respellLegacy() advances it.
unsigned legacySpelling = 0;

// Only the last extension is dropped: prjTray and prjTray.bin both give prjTray.ini, a.b.c gives
// a.b.ini. A dot in first place is part of the name, so .tray gives .tray.ini.
QString iniPathFor(const QString &executablePath)
{
    const QFileInfo info(executablePath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot > 0 ? name.left(dot) : name;
    return info.absolutePath() + u'/' + base + QStringLiteral(".ini");
}

} // namespace

// The password guard is asked for before the connection exists. addDatabase must come before
// applySettings, which looks the connection up by name, and before the datasets, which are given
// that name.
DataModule::DataModule(const QString &executablePath, StepUi &ui)
    : m_ui(ui)
    , m_programFolder(QFileInfo(executablePath).absolutePath() + u'/')
    , m_iniPath(iniPathFor(executablePath))
    , m_conexaoName(uniqueConnectionName(QStringLiteral("Conexao")))
    , m_settings(settingsAtLoad())
{
    guardPasswords();
    QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_conexaoName);
    applySettings(m_settings);
    m_tabCliente = std::make_unique<TableDataset>(m_conexaoName, QStringLiteral("clientes"),
                                                  fields::TabCliente, QStringLiteral("ID_CLIENTE"));
    m_tabProduto = std::make_unique<TableDataset>(m_conexaoName, QStringLiteral("produtos"),
                                                  fields::TabProduto, QStringLiteral("ID_PRODUTO"));
    m_site = SiteConfig::load(m_programFolder + QStringLiteral("prjTray.site.ini"));
}

// Qt wants no query or handle left on a connection when its name is removed, so the datasets go
// first, then the cached statements, and the name last. The legacy side is closed explicitly for
// the same statement-before-connection order.
DataModule::~DataModule()
{
    m_tabCliente.reset();
    m_tabProduto.reset();
    closeConexao();
    closeLegacy();
    QSqlDatabase::removeDatabase(m_conexaoName);
}

void DataModule::DataModuleCreate()
{
    const Regional &regional = Regional::current();
    Log::write(QStringLiteral("Configurações regionais: %1, separador decimal \"%2\", data curta \"%3\"")
                   .arg(regional.name(), regional.decimalSeparator(), regional.shortDateFormat()));
    if (m_site.enabled)
        Log::write(QStringLiteral("Log remoto: %1, banco %2").arg(m_site.hostName, m_site.database));
    else if (!m_site.problem.isEmpty())
        Log::write(QStringLiteral("Log remoto desligado: %1").arg(m_site.problem));

    // Said, not changed: the administrator may have meant it, and the files hold passwords.
    for (const QString &path : {m_iniPath, m_programFolder + QStringLiteral("prjTray.site.ini")}) {
        // A mode of 0640 sets ReadGroup and is reported, 0600 passes. A file that is missing is
        // skipped, so the INI created further down is not looked at in this run.
        const QFileInfo info(path);
        if (info.exists() && (info.permissions() &
                              (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)))
            Log::write(
                QStringLiteral("AVISO: %1 pode ser lido ou alterado por outros usuários (contém uma senha): "
                               "chmod 600 %1")
                    .arg(path));
    }

    // exists() follows links, so a link with a missing target counts as absent; the second test
    // leaves such a link alone instead of creating a file in its place. This block stands outside
    // the try below, so a write failure reaches the caller rather than the message box.
    if (!QFileInfo(m_iniPath).exists() && !QFileInfo(m_iniPath).isSymLink()) {
        const QString password =
            CriptografaSenha(QStringLiteral("C"), QString::fromLatin1(build::defaultPassword));
        if (IniFile::createNew(
                m_iniPath,
                {{QStringLiteral("HostName"), QStringLiteral("HostName"), QStringLiteral("localhost")},
                 {QStringLiteral("DataBase"), QStringLiteral("DataBase"), QStringLiteral("NFE")},
                 {QStringLiteral("User_Name"), QStringLiteral("User_Name"), QStringLiteral("root")},
                 {QStringLiteral("PassWord"), QStringLiteral("PassWord"), password}}))
            Log::write(QStringLiteral("Arquivo de configuração criado: %1").arg(m_iniPath));
    }

    try {
        closeConexao();
        // Until the file is read, no connection is tried: not with the values at load (root and
        // the built-in password) behind the configuration's back.
        m_settingsProblem = QStringLiteral("prjTray.ini não foi lido");
        const IniFile ini = IniFile::load(m_iniPath);
        // Each value is looked up with its own name given twice, matching the entries that
        // createNew is given above.
        auto read = [&ini](const char *name) {
            return ini.value(QLatin1StringView(name), QLatin1StringView(name));
        };
        LocalSettings settings{read("HostName"), read("DataBase"), read("User_Name"), {}};
        try {
            settings.password = CriptografaSenha(QStringLiteral("D"), read("PassWord"));
        } catch (const ScrambleError &) {
            // Its characters are most likely the password itself: none of them is quoted.
            throw DbError(QStringLiteral("o PassWord de prjTray.ini não é uma senha embaralhada (escreva-o "
                                         "com prjTray --scramble)"));
        }
        applySettings(settings);
        // Cleared before the connection is tried, which separates two kinds of failure. If reading
        // or unscrambling failed, the text is still set and the handler replaces it with the real
        // reason, which blocks later attempts. If only the connection failed, it is empty and
        // stays so, and openConexao can try again.
        m_settingsProblem.clear();
        openConexao();
    } catch (const std::exception &e) {
        if (!m_settingsProblem.isEmpty()) m_settingsProblem = messageOf(e);
        m_ui.showMessage(QStringLiteral("Não conectou: ") + messageOf(e)); // the interface logs it
    }
}

// QSqlDatabase is a handle to the registered connection, so setting values on this local copy
// changes the shared one. Qt uses them at the next open; a connection already open is not
// affected, hence the closeConexao before the INI is read.
void DataModule::applySettings(const LocalSettings &settings)
{
    m_settings = settings;
    QSqlDatabase db = Conexao();
    db.setHostName(settings.hostName);
    db.setDatabaseName(settings.database);
    db.setUserName(settings.userName);
    db.setPassword(settings.password);
    db.setConnectOptions(localConnectOptions);
}

// The false matters: by default Qt opens a closed connection when it is looked up, which would
// bypass the checks in openConexao and make conexaoOpen() connect.
QSqlDatabase DataModule::Conexao() const { return QSqlDatabase::database(m_conexaoName, false); }

bool DataModule::conexaoOpen() const { return Conexao().isOpen(); }

// The checks run from cheapest to the login itself: already open, settings unread, password guard
// missing. Any of the last two throws before a byte goes to the server.
void DataModule::openConexao()
{
    QSqlDatabase db = Conexao();
    if (db.isOpen()) return;
    if (!m_settingsProblem.isEmpty()) throw DbError(m_settingsProblem);
    // Compared in lower case, so LOCALHOST counts as this machine; an empty host name does too.
    // Other names get the warning once per data module, not at every reconnection.
    static const QStringList thisMachine = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                            QStringLiteral("::1"), QString()};
    if (!m_saidUnencrypted && !thisMachine.contains(m_settings.hostName.toLower())) {
        m_saidUnencrypted = true;
        Log::write(QStringLiteral("AVISO: a conexão com o banco local em %1 não é criptografada; os dados "
                                  "viajam sem proteção pela rede (veja o README)")
                       .arg(m_settings.hostName));
    }
    if (!passwordGuardInPlace())
        throw DbError(QStringLiteral("a biblioteca cliente não permite proteger a senha no login; "
                                     "nenhuma conexão é feita"));
    takePasswordRefusal(); // only this login's refusal counts below
    if (!db.open()) {
        // Copied before the close so that the reason for the failure is still at hand. A refusal
        // by the password guard takes precedence over it, since the driver would report only a
        // failed login.
        const QSqlError error = db.lastError();
        db.close();
        if (const QString refusal = takePasswordRefusal(); !refusal.isEmpty()) throw DbError(refusal);
        throw DbError(error);
    }
    Log::write(QStringLiteral("Conectado ao banco local %1 em %2 como %3")
                   .arg(m_settings.database, m_settings.hostName, m_settings.userName));
    logServerSettings();
}

// Does not open the connection: the caller must have done so. The statement enters the map only
// after it was built, so a failed preparation leaves no entry and is tried afresh next time. The
// reference stays valid while others are added, but not past closeConexao().
prjtray::MariaStatement &DataModule::localStatement(const QString &sql)
{
    auto it = m_localStatements.find(sql);
    if (it != m_localStatements.end()) return *it->second;
    auto statement = std::make_unique<prjtray::MariaStatement>(Conexao(), sql);
    return *m_localStatements.emplace(sql, std::move(statement)).first->second;
}

// The pointers are tested because the destructor has already released both datasets when it calls
// this.
void DataModule::closeConexao()
{
    // Prepared statements must go before their connection does.
    if (m_tabCliente) m_tabCliente->reset();
    if (m_tabProduto) m_tabProduto->reset();
    m_localStatements.clear();
    Conexao().close();
}

// For the log only: if the query fails, the connection stays in use and nothing is said.
void DataModule::logServerSettings()
{
    QSqlQuery query(Conexao());
    if (!query.exec(QStringLiteral("SELECT @@lower_case_table_names")) || !query.next()) return;
    const int lower = query.value(0).toInt();
    Log::write(QStringLiteral("lower_case_table_names = %1").arg(lower));
    if (lower == 0)
        Log::write(QStringLiteral("AVISO: o servidor distingue maiúsculas em nomes de tabelas "
                                  "(lower_case_table_names = 0); os comandos usam BANCO e banco, "
                                  "VENDAS e vendas: configure lower_case_table_names=1"));
}

// Checked at every call, so the first use after closeLegacy() opens the source again. A failed
// open throws and leaves the next call to try anew.
OdbcConnection &DataModule::legacy()
{
    if (!m_legacy.isOpen()) {
        // Named by its driver where odbc.ini is read here: no leak of the driver manager's
        // look-ups at every pass; otherwise by its name, and the driver manager says why not.
        const QString resolved = legacywait::connectString();
        m_legacy.open(resolved.isEmpty() ? QStringLiteral("DSN=") + legacywait::dataSourceName(legacySpelling)
                                         : resolved,
                      legacywait::loginTimeoutSeconds);
    }
    return m_legacy;
}

OdbcStatement &DataModule::legacyStatement(const QString &sql)
{
    // Called before the look-up, so that a closed connection is reopened first; closeLegacy() has
    // emptied the cache by then, and no statement of an earlier connection is found.
    OdbcConnection &connection = legacy();
    auto it = m_legacyStatements.find(sql);
    if (it == m_legacyStatements.end()) {
        auto statement = std::make_unique<OdbcStatement>(
            connection, sql, std::chrono::milliseconds(legacywait::statementLimitMs));
        // Said once per data module, although each new statement is asked.
        if (!statement->driverTimesOut() && !m_saidNoStatementTimeout) {
            m_saidNoStatementTimeout = true;
            Log::write(QStringLiteral("MIRSOL: o driver recusou o tempo-limite de comando; o monitor cancela "
                                      "um comando que espera mais de %1 ms")
                           .arg(legacywait::statementLimitMs));
        }
        it = m_legacyStatements.emplace(sql, std::move(statement)).first;
    }
    return *it->second;
}

// Takes effect only at the next open, and only where connectString() gave nothing; an open
// connection keeps its name. The count runs from 0 to 63 and then returns to 0.
void DataModule::respellLegacy()
{
    // Per process, as the driver manager's cache is: the spellings go round and never come
    // back within twenty seconds, attempts being a pass apart at least.
    legacySpelling = (legacySpelling + 1) % 64;
}

bool DataModule::rollbackLegacy() { return m_legacy.rollback(); }

void DataModule::closeLegacy()
{
    m_legacyStatements.clear();
    m_legacy.close(); // rolls back first
}

QList<QSqlRecord> DataModule::qrySelecionaItensVenda(int idVenda)
{
    // Not a server-side prepared statement: the binary protocol keeps the column list of the
    // view from the time of preparing and fails once the view is redefined. The id is our own
    // integer, read from the sale selection.
    QSqlQuery query(Conexao());
    query.setForwardOnly(true);
    if (!query.exec(
            QStringLiteral("SELECT * FROM `banco`.`vendas_tef` where VENDAS_ID_VENDA = %1").arg(idVenda)))
        throw DbError(query.lastError());
    // Checked on the result's columns before any row is read, so a view lacking a field throws
    // even for a sale without items.
    requireFields(query.record(), fields::qrySelecionaItensVenda, QStringLiteral("qrySelecionaItensVenda"));
    QList<QSqlRecord> rows;
    while (query.next()) rows.append(query.record());
    return rows;
}

} // namespace prjtray
