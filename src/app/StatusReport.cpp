#include "StatusReport.h"

#include "Log.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QStringList>
#include <QTextStream>

namespace prjtray {

QString statusReportText(const QJsonObject &s)
{
    // Every string of the answer is shown through this: a version or a message may hold
    // anything its sender put there.
    const auto shown = [](const QJsonValue &v) { return Log::oneLine(v.toString()); };
    // ISO 8601 with the offset, whatever the locale of whoever asks: a check that reads it,
    // or a person comparing it with a log, needs no regional settings to make sense of it.
    const auto when = [](const QJsonValue &v) {
        const QDateTime at = QDateTime::fromString(v.toString(), Qt::ISODateWithMs).toLocalTime();
        return at.isValid() ? at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate)
                            : QStringLiteral("nenhuma");
    };
    const auto state = [&when](const QJsonValue &v) {
        return v.toString() == u"ok" || v.toString() == u"desligado"
                   ? v.toString()
                   : QStringLiteral("fora desde ") + when(v);
    };
    const auto folder = [&s](const char *name) {
        const QJsonObject f = s.value(u"files").toObject().value(QLatin1StringView(name)).toObject();
        return QStringLiteral("%1 aguardando, %2 com falha")
            .arg(f.value(u"waiting").toInt())
            .arg(f.value(u"failing").toInt());
    };
    const QJsonObject sales = s.value(u"sales").toObject();
    const QJsonObject error = s.value(u"last_error").toObject();
    QString text;
    QTextStream out(&text);
    // The first line is what a monitoring system shows: the state and why.
    QStringList why;
    if (s.value(u"stalled").toBool())
        why << QStringLiteral("nenhuma passagem terminou há %1 s")
                   .arg(s.value(u"last_pass_age_s").toInteger());
    if (s.value(u"local_database").toString() != u"ok")
        why << QStringLiteral("banco local ") + state(s.value(u"local_database"));
    // A monitor of an earlier version does not say how its export is.
    const QJsonValue salesExport = s.value(u"sales_export");
    const bool exportStopped = salesExport.isString() && salesExport.toString() != u"ok";
    const QString exportState = exportStopped
                                    ? QStringLiteral("parada desde %1 (%2)")
                                          .arg(when(salesExport), shown(s.value(u"sales_export_problem")))
                                    : shown(salesExport);
    if (exportStopped) why << QStringLiteral("exportação de vendas ") + exportState;
    if (s.value(u"legacy_source").toString() != u"ok")
        why << QStringLiteral("MIRSOL ") + state(s.value(u"legacy_source"));
    const QString remote = s.value(u"remote_log").toString();
    if (remote != u"ok" && remote != u"desligado")
        why << QStringLiteral("log remoto ") + state(s.value(u"remote_log"));
    if (sales.value(u"failing").toInt() > 0)
        why << QStringLiteral("%1 venda(s) falhando").arg(sales.value(u"failing").toInt());
    const QJsonObject files = s.value(u"files").toObject();
    const int filesFailing = files.value(u"produtos").toObject().value(u"failing").toInt() +
                             files.value(u"clientes").toObject().value(u"failing").toInt();
    if (filesFailing > 0) why << QStringLiteral("%1 arquivo(s) com falha").arg(filesFailing);
    if (!s.value(u"pass_error_at").isNull())
        why << QStringLiteral("erro numa passagem às ") + when(s.value(u"pass_error_at"));
    const QString overall = s.value(u"state").toString();
    out << "estado: "
        << (overall == u"critical"  ? QStringLiteral("CRÍTICO")
            : overall == u"warning" ? QStringLiteral("ATENÇÃO")
                                    : QStringLiteral("ok"));
    if (overall != u"ok" && !why.isEmpty()) out << " (" << why.join(QStringLiteral("; ")) << ')';
    out << '\n';
    out << "versão: " << shown(s.value(u"version")) << '\n';
    out << "em execução desde: " << when(s.value(u"running_since")) << '\n';
    out << "última passagem: " << when(s.value(u"last_pass"));
    if (!s.value(u"last_pass_ms").isNull()) out << " (" << s.value(u"last_pass_ms").toInteger() << " ms)";
    out << '\n';
    if (!s.value(u"pass_running_since").isNull())
        out << "passagem em andamento desde: " << when(s.value(u"pass_running_since")) << '\n';
    out << "arquivos de produtos: " << folder("produtos") << '\n';
    out << "arquivos de clientes: " << folder("clientes") << '\n';
    out << "vendas: "
        << (sales.value(u"waiting").isNull() ? QStringLiteral("?")
                                             : QString::number(sales.value(u"waiting").toInt()))
        << " aguardando, " << sales.value(u"failing").toInt() << " falhando\n";
    if (salesExport.isString()) out << "exportação de vendas: " << exportState << '\n';
    out << "banco local: " << state(s.value(u"local_database")) << '\n';
    out << "MIRSOL: " << state(s.value(u"legacy_source")) << '\n';
    out << "log remoto: " << state(s.value(u"remote_log"));
    if (!s.value(u"remote_log_problem").isNull()) out << " (" << shown(s.value(u"remote_log_problem")) << ')';
    out << '\n';
    out << "último erro: "
        << (error.isEmpty()
                ? QStringLiteral("nenhum")
                : QStringLiteral("%1 (%2)").arg(shown(error.value(u"message")), when(error.value(u"at"))))
        << '\n';
    return text;
}

QByteArray statusReportJson(const QJsonObject &status)
{
    // Written again rather than passed on as it came: only what parsed as JSON goes out, with
    // Qt's escapes for the characters below 0x20, and ours for the rest that a terminal acts on.
    // The compact form has no white space between tokens: such a character can only stand in a
    // string, where its \u escape is the same character to whoever reads the JSON.
    const QString json = QString::fromUtf8(QJsonDocument(status).toJson(QJsonDocument::Compact));
    QString out;
    out.reserve(json.size() + 1);
    for (const QChar c : json)
        if (Log::shownEscaped(c.unicode()))
            out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QChar(u'0'));
        else
            out += c;
    out += u'\n';
    return out.toUtf8();
}

QByteArray statusUnknownJson() { return QByteArrayLiteral("{\"state\":\"unknown\",\"exit_code\":3}\n"); }

int statusExitCode(const QJsonObject &status)
{
    const int code = status.value(u"exit_code").toInt(3);
    return code >= 0 && code <= 3 ? code : 3;
}

} // namespace prjtray
