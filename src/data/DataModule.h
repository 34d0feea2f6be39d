#pragma once
// The data module: the one owner of every connection and dataset of the program.
//
// Connections:
//   Conexao      the local point-of-sale database (QMYSQL), settings from prjTray.ini;
//   MIRSOL       the legacy database, the machine's ODBC data source of that name, on the
//                driver manager's own API (see OdbcConnection), opened on first use;
//   ConexaoSITE  the remote log server, settings from prjTray.site.ini, closed until the
//                first report.
// The local connection commits every statement by itself, but for the import's batches of
// lines (see ImportRun). Its login never hands the password to a server that has not shown who
// it is: Qt's driver cannot restrict the plugins, the password guard does (PasswordGuard.h).
//
// Lifetime: created once at start-up, and its steps wired before DataModuleCreate runs,
// because a pass can run inside the message box that DataModuleCreate may show. The
// connections must not be closed while one of their statements is active: close them only
// between steps.

#include "MariaStatement.h"
#include "OdbcConnection.h"
#include "OdbcStatement.h"
#include "SiteConfig.h"
#include "TableDataset.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <map>
#include <memory>

namespace prjtray {
class StepUi;

struct LocalSettings {
    QString hostName;
    QString database;
    QString userName;
    QString password; // never logged or shown
};

// The values that Conexao holds before the configuration is applied.
LocalSettings settingsAtLoad();

// `base`, the first time it is asked for in this process; after that `base#n`. Qt keeps one
// registry of connection names per process.
QString uniqueConnectionName(const QString &base);

// The old platform's data module Tdm (unit untDm).
class DataModule {
public:
    // `executablePath`: the running program; the INI and the site file are found beside it.
    DataModule(const QString &executablePath, StepUi &ui);
    ~DataModule();
    DataModule(const DataModule &) = delete;
    DataModule &operator=(const DataModule &) = delete;

    // Creates prjTray.ini when missing, reads it, unscrambles the password and opens Conexao.
    // A failure to read or connect shows "Não conectou: " + message and returns normally.
    // Throws FileError when a missing INI cannot be written (the caller reports it;
    // Conexao then keeps its values at load).
    void DataModuleCreate();

    QString iniPath() const { return m_iniPath; }
    QString programFolder() const { return m_programFolder; }

    // Opening Conexao: nothing when open, else connects with the settings it holds.
    // Throws DbError with the driver's or server's message.
    void openConexao();
    void closeConexao();
    // The restart's: the local connection closed and opened again (throws when it cannot);
    // every connection let go before a new instance takes over.
    void reconnectConexao()
    {
        closeConexao();
        openConexao();
    }
    void releaseConnections()
    {
        closeConexao();
        closeLegacy();
    }
    bool conexaoOpen() const;
    QSqlDatabase Conexao() const;
    const LocalSettings &settings() const { return m_settings; }

    // The legacy data source, opened on first use. Throws DbError (an outage).
    OdbcConnection &legacy();
    void closeLegacy();
    // Ends an open legacy transaction, also one that the source undid behind its driver.
    bool rollbackLegacy();
    // After a failure of the legacy source, the next attempt looks its data source up afresh
    // (see legacywait::dataSourceName).
    void respellLegacy();

    const SiteConfig &site() const { return m_site; }

    TableDataset &TabCliente() { return *m_tabCliente; }
    TableDataset &TabProduto() { return *m_tabProduto; }

    // The rows of the view vendas_tef of one sale, read whole; throws DbError when the
    // statement fails or the view lacks a declared field.
    QList<QSqlRecord> qrySelecionaItensVenda(int idVenda);

    // A statement of the local connection, prepared once through the client library (no
    // reset round trip per execution, as Qt's prepared queries have); dropped when the
    // connection closes. Throws DbError when it cannot be prepared.
    MariaStatement &localStatement(const QString &sql);
    // A prepared statement of the legacy connection (opened when it is not), kept by its text
    // and dropped when the connection closes. Throws DbError.
    OdbcStatement &legacyStatement(const QString &sql);

private:
    void applySettings(const LocalSettings &settings);
    void logServerSettings();

    StepUi &m_ui;
    QString m_programFolder;
    QString m_iniPath;
    QString m_conexaoName;
    LocalSettings m_settings;
    QString m_settingsProblem; // why no connection may be tried (the INI not read); empty when fine
    bool m_saidUnencrypted = false;
    bool m_saidNoStatementTimeout = false;
    SiteConfig m_site;
    std::unique_ptr<TableDataset> m_tabCliente;
    std::unique_ptr<TableDataset> m_tabProduto;
    std::map<QString, std::unique_ptr<MariaStatement>> m_localStatements;
    OdbcConnection m_legacy;
    std::map<QString, std::unique_ptr<OdbcStatement>> m_legacyStatements;
};

} // namespace prjtray
