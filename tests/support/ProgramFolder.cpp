/*
 * Builds a disposable program folder in which tests can start the data module. Names given to its
 * methods are relative to that folder, and setup failures throw std::runtime_error so that a test
 * does not go on with half a folder. startDataModule() relies on writeIni(), which in turn uses
 * writeFile().
 */
#include "ProgramFolder.h"

#include "DataModule.h"
#include "PasswordScrambler.h"
#include "TestServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace testsupport {

ProgramFolder::ProgramFolder()
{
    // An invalid QTemporaryDir has an empty path, so path() would be "/" and files would be aimed
    // at the root of the disk.
    if (!m_dir.isValid()) throw std::runtime_error("no temporary folder");
}

void ProgramFolder::writeIni(const QString &database, const QString &user, const QString &password,
                             const QString &host)
{
    // Only a null password means the server's root password; an empty but non-null string is kept
    // and scrambled as given.
    const QString plain = password.isNull() ? TestServer::rootPassword() : password;
    writeFile(QStringLiteral("prjTray.ini"),
              QStringLiteral("[HostName]\nHostName=%1\n[DataBase]\nDataBase=%2\n[User_Name]\nUser_Name=%3\n"
                             "[PassWord]\nPassWord=%4\n")
                  .arg(host, database, user, CriptografaSenha(QStringLiteral("C"), plain))
                  .toUtf8());
}

std::unique_ptr<prjtray::DataModule> ProgramFolder::startDataModule(prjtray::StepUi &ui,
                                                                    const QString &database,
                                                                    const QString &user,
                                                                    const QString &password)
{
    // The ini has to be in place before DataModuleCreate() runs. The host is left at writeIni()'s
    // default.
    writeIni(database, user, password);
    auto module = std::make_unique<prjtray::DataModule>(executable(), ui);
    module->DataModuleCreate();
    return module;
}

void ProgramFolder::makeImportFolders(const QStringList &imports)
{
    for (const QString &import : imports)
        for (const char *result : {"/processado", "/erros"})
            if (!QDir().mkpath(file(import + QLatin1StringView(result))))
                throw std::runtime_error("cannot make the folders of " + import.toStdString());
}

void ProgramFolder::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString target = file(name);
    // The result is not tested here; if the folder is missing, the open below fails and throws.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile f(target);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + target.toStdString());
}

QByteArray ProgramFolder::readFile(const QString &name) const
{
    QFile f(file(name));
    // A file that cannot be opened reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

} // namespace testsupport
