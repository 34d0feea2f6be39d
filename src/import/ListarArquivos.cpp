#include "ListarArquivos.h"

#include "FileOps.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prjtray {

bool TemAtributo(int attributes, int mask) { return (attributes & mask) == mask; }

QString listingKey(const QString &name)
{
    QString key = name;
    for (QChar &c : key) c = c.toUpper();
    return key;
}

namespace {

int attributesOf(const QByteArray &path, const QByteArray &name)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 && ::lstat(path.constData(), &st) != 0) return faArchive;
    if (S_ISDIR(st.st_mode)) return faDirectory;
    int attributes = faArchive;
    if (name.startsWith('.')) attributes |= faHidden;
    if (::access(path.constData(), W_OK) != 0) attributes |= faReadOnly;
    return attributes;
}

} // namespace

void ListarArquivos(const QString &pasta, bool subpastas, QStringList &lista)
{
    Q_UNUSED(subpastas);
    lista.clear();
    const QByteArray folder = nativePath(pasta);
    DIR *dir = ::opendir(folder.constData());
    if (!dir) return;
    struct Found {
        QString key;
        QString path;
    };
    QList<Found> found;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        // A folder says so in its entry on most file systems: no look at it every second.
        if (entry->d_type == DT_DIR) continue;
        const QByteArray path = folder + '/' + name;
        if (TemAtributo(attributesOf(path, name), faDirectory)) continue;
        const QString decoded = pathFromNative(name);
        found.append({listingKey(decoded), pasta + u'/' + decoded});
    }
    ::closedir(dir);
    // Names that differ only in case (possible here, not on Windows) keep a fixed order too.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.key != b.key ? a.key < b.key : a.path < b.path;
    });
    for (const Found &f : found) lista.append(f.path);
}

} // namespace prjtray
