#include "Health.h"

#include "Regional.h"

namespace prjtray {

void Health::errorReported(const QString &message, const QDateTime &at)
{
    m_lastError = message;
    m_lastErrorAt = at;
}

bool Health::warning() const
{
    return m_last.passHadError || m_last.filesFailing > 0 || m_last.salesFailing > 0 ||
           m_last.legacyDownSince.isValid();
}

QString Health::stateSince(const QDateTime &downSince)
{
    if (!downSince.isValid()) return QStringLiteral("ok");
    return QStringLiteral("fora desde ") + Regional::current().longTime(downSince.toLocalTime().time());
}

QString Health::remoteLogState() const
{
    return m_last.remoteLogEnabled ? stateSince(m_last.remoteLogDownSince) : QStringLiteral("desligado");
}

QString Health::lastErrorText() const
{
    if (m_lastError.isEmpty()) return QStringLiteral("nenhum");
    QString text = m_lastError.left(120);
    text.replace(u'\n', u' ').replace(u'\r', u' ');
    return QStringLiteral("%1 às %2").arg(text, Regional::current().longTime(m_lastErrorAt.time()));
}

QString Health::toolTip(const QString &title) const
{
    const Regional &regional = Regional::current();
    QString tip = title;
    if (warning()) tip += QStringLiteral("\nATENÇÃO: verifique o log");
    tip +=
        QStringLiteral("\nÚltima passagem: %1")
            .arg(m_last.at.isValid() ? regional.longTime(m_last.at.time()) : QStringLiteral("nenhuma ainda"));
    tip += QStringLiteral("\nArquivos aguardando: produtos %1, clientes %2")
               .arg(m_last.productFilesWaiting)
               .arg(m_last.clientFilesWaiting);
    if (m_last.filesFailing > 0) tip += QStringLiteral(" (%1 com falha)").arg(m_last.filesFailing);
    tip += QStringLiteral("\nVendas aguardando exportação: %1")
               .arg(m_last.salesWaiting < 0 ? QStringLiteral("?") : QString::number(m_last.salesWaiting));
    if (m_last.salesFailing > 0) tip += QStringLiteral(" (%1 falhando)").arg(m_last.salesFailing);
    tip += QStringLiteral("\nMIRSOL: ") + stateSince(m_last.legacyDownSince);
    tip += QStringLiteral("\nLog remoto: ") + remoteLogState();
    tip += QStringLiteral("\nÚltimo erro: ") + lastErrorText();
    return tip;
}

QString Health::statusLine() const
{
    return QStringLiteral(
               "Estado: %1; última passagem %2; arquivos aguardando produtos %3, clientes %4, com falha %5; "
               "vendas aguardando %6, falhando %7; MIRSOL %8; log remoto %9; último erro: %10")
        .arg(warning() ? QStringLiteral("ATENÇÃO") : QStringLiteral("ok"),
             m_last.at.isValid() ? m_last.at.toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("nenhuma"))
        .arg(m_last.productFilesWaiting)
        .arg(m_last.clientFilesWaiting)
        .arg(m_last.filesFailing)
        .arg(m_last.salesWaiting < 0 ? QStringLiteral("?") : QString::number(m_last.salesWaiting))
        .arg(m_last.salesFailing)
        .arg(stateSince(m_last.legacyDownSince), remoteLogState(), lastErrorText());
}

} // namespace prjtray
