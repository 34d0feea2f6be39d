#include "ErrorLines.h"

#include "Windows1252.h"

#include <algorithm>

namespace prjtray {

void ErrorLines::beginFile(const QString &errorFile)
{
    clear();
    m_peakBytesHeld = 0;
    m_file = std::make_unique<AtomicFile>(errorFile, 0640);
}

void ErrorLines::add(const QString &prefix, QByteArrayView line, const QString &message)
{
    Q_ASSERT(m_file);
    if (!m_file->started()) {
        // Looked at again when it is first written to: a link may have been planted since.
        const QString problem = m_folderProblem();
        if (!problem.isEmpty()) throw FileError(problem.toStdString());
    }
    // The line goes back byte for byte, as every Windows-1252 byte round-trips; only the texts
    // around it are encoded.
    m_file->append(Windows1252::encode(prefix));
    m_file->append(line);
    m_file->append(Windows1252::encode(QStringLiteral(" Erro: -->") + message) + "\r\n");
    ++m_count;
    m_peakBytesHeld = std::max(m_peakBytesHeld, m_file->bytesHeld());
}

void ErrorLines::place()
{
    if (m_count == 0) return;
    m_file->commit(Replace::Always);
    m_count = 0;
}

void ErrorLines::clear()
{
    if (m_file) m_file->discard();
    m_count = 0;
}

} // namespace prjtray
