#pragma once
// A program folder of tests: a temporary folder that stands for the folder of the running
// executable, with a prjTray.ini pointing at the private server.

#include <QString>
#include <QTemporaryDir>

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
    void writeFile(const QString &name, const QByteArray &bytes);
    QByteArray readFile(const QString &name) const;

private:
    QTemporaryDir m_dir;
};

} // namespace testsupport
