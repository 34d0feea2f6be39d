#include "ExportJournal.h"

#include "FileOps.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

namespace prjtray {

namespace {
const QByteArray magic = "prjTray-export 1";
}

void ExportJournal::load()
{
    m_loaded = false;
    m_inProgress.reset();
    m_unconfirmed.clear();
    QFile file(m_path);
    if (!file.exists()) {
        m_loaded = true;
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(
            QStringLiteral("Não foi possível ler %1: %2").arg(m_path, file.errorString()).toStdString());
    if (!parse(file.readAll(), m_inProgress, m_unconfirmed))
        throw FileError(QStringLiteral("Registro de exportação ilegível: %1").arg(m_path).toStdString());
    m_loaded = true;
}

bool ExportJournal::parse(const QByteArray &bytes, std::optional<InProgress> &inProgress,
                          QSet<int> &unconfirmed)
{
    inProgress.reset();
    unconfirmed.clear();
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.isEmpty() || lines[0] != magic) return false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        if (line.isEmpty()) continue;
        const QStringList parts = line.split(u' ');
        bool ok1 = false, ok2 = true;
        if (parts[0] == u"P" && parts.size() >= 3) {
            InProgress sale;
            sale.idVenda = parts[1].toInt(&ok1);
            sale.controle = parts[2].toInt(&ok2);
            sale.nota = line.section(u' ', 3);
            inProgress = sale;
        } else if (parts[0] == u"M" && parts.size() == 2) {
            unconfirmed.insert(parts[1].toInt(&ok1));
        }
        if (!ok1 || !ok2) return false;
    }
    return true;
}

void ExportJournal::save()
{
    QByteArray bytes = magic + '\n';
    if (m_inProgress)
        bytes += QStringLiteral("P %1 %2 %3\n")
                     .arg(m_inProgress->idVenda)
                     .arg(m_inProgress->controle)
                     .arg(m_inProgress->nota)
                     .toUtf8();
    QList<int> ids = m_unconfirmed.values();
    std::sort(ids.begin(), ids.end());
    for (int id : ids) bytes += "M " + QByteArray::number(id) + '\n';
    writeFileAtomically(m_path, bytes, 0600, Replace::Always);
}

void ExportJournal::begin(const InProgress &sale)
{
    m_inProgress = sale;
    save();
}

void ExportJournal::clearInProgress()
{
    if (!m_inProgress) return;
    m_inProgress.reset();
    save();
}

void ExportJournal::addUnconfirmed(int idVenda)
{
    m_unconfirmed.insert(idVenda);
    if (m_inProgress && m_inProgress->idVenda == idVenda) m_inProgress.reset();
    save();
}

void ExportJournal::removeUnconfirmed(int idVenda)
{
    if (m_unconfirmed.remove(idVenda)) save();
}

} // namespace prjtray
