#pragma once
// A program folder of tests: a temporary folder that stands for the folder of the running
// executable, with a prjTray.ini pointing at the private server.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace prjtray {
class DataModule;
class StepUi;
} // namespace prjtray

namespace testsupport {

class ProgramFolder {
public:
    ProgramFolder();

    QString path() const { return m_dir.path() + u'/'; }
    QString executable() const { return path() + QStringLiteral("prjTray"); }
    QString file(const QString &name) const { return path() + name; }

    // Writes prjTray.ini with these values; the password is scrambled as the program expects.
    void writeIni(const QString &database = QStringLiteral("banco"),
                  const QString &user = QStringLiteral("root"), const QString &password = QString(),
                  const QString &host = QStringLiteral("localhost"));
    // Writes prjTray.ini for `database` and runs the data module's creation on it, as the
    // program starts. Whether it connected is the caller's to check (`conexaoOpen`).
    std::unique_ptr<prjtray::DataModule> startDataModule(prjtray::StepUi &ui,
                                                         const QString &database = QStringLiteral("banco"),
                                                         const QString &user = QStringLiteral("root"),
                                                         const QString &password = QString());
    // The import's folders with their `processado` and `erros` subfolders.
    void makeImportFolders(const QStringList &imports = {QStringLiteral("produtos"),
                                                         QStringLiteral("clientes")});
    void writeFile(const QString &name, const QByteArray &bytes);
    QByteArray readFile(const QString &name) const;

private:
    QTemporaryDir m_dir;
};

} // namespace testsupport
