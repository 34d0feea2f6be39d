// File names are bytes: any name, valid UTF-8 or not, comes back from its text as the same
// bytes; and a file of that name, listed from a real folder, is reached and removed by its path.
#include "FileOps.h"
#include "ListarArquivos.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace prjtray;

namespace {

char g_folder[] = "/tmp/prjtray-fuzz-XXXXXX";

// A folder of its own, left empty after every input and removed at the end.
QByteArray folder()
{
    static const QByteArray made = [] {
        if (!::mkdtemp(g_folder)) std::abort();
        std::atexit([] { ::rmdir(g_folder); });
        return QByteArray(g_folder);
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString name = pathFromNative(bytes);
    if (nativePath(name) != bytes) __builtin_trap();
    listingKey(name);

    // A name that a folder can hold: no slash, no NUL, not "." or "..", at most 255 bytes.
    if (bytes.isEmpty() || bytes.size() > 255 || bytes.contains('/') || bytes.contains('\0') ||
        bytes == "." || bytes == "..")
        return 0;
    const QByteArray path = folder() + '/' + bytes;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    ::close(fd);
    QStringList listed;
    ListarArquivos(pathFromNative(folder()), false, listed);
    if (listed.size() != 1 || nativePath(listed[0]) != path) __builtin_trap();
    if (!entryExists(listed[0]) || !removeFile(listed[0])) __builtin_trap();
    return 0;
}
