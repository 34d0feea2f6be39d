/*
 * Turns the monitor's status JSON into a Portuguese text report. Small lambdas settle how times,
 * component states and folder counts read. The reasons for trouble are then gathered from all over
 * the object before anything is written, because they belong on the first line; the lines after it
 * give the details. The verdict comes from the object's own state field and is not worked out from
 * the reasons.
 */
#include "StatusText.h"

#include "Log.h"

#include <QDateTime>
#include <QJsonValue>
#include <QStringList>
#include <QTextStream>

namespace prjtray {

QString statusText(const QJsonObject &s)
{
    // ISO 8601 with the offset, whatever the locale of whoever asks: a check that reads it,
    // or a person comparing it with a log, needs no regional settings to make sense of it.
    const auto when = [](const QJsonValue &v) {
        // The explicit offset is needed because Qt's ISO text for a plain local time carries none.
        // At UTC-3, 12:00:00.250Z reads 09:00:00-03:00; text that is no date gives "nenhuma".
        const QDateTime at = QDateTime::fromString(v.toString(), Qt::ISODateWithMs).toLocalTime();
        return at.isValid() ? at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate)
                            : QStringLiteral("nenhuma");
    };
    // A value other than the two words is taken as the time the component went down.
    const auto state = [&when](const QJsonValue &v) {
        return v.toString() == u"ok" || v.toString() == u"desligado"
                   ? v.toString()
                   : QStringLiteral("fora desde ") + when(v);
    };
    // A missing folder or count reads as 0, since Qt's JSON conversions fall back to empty objects
    // and zero.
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
    // A missing value is not a string, so it does not count as stopped, and the export line
    // further down is left out.
    const bool exportStopped = salesExport.isString() && salesExport.toString() != u"ok";
    const QString exportState =
        exportStopped ? QStringLiteral("parada desde %1 (%2)")
                            .arg(when(salesExport), Log::oneLine(s.value(u"sales_export_problem").toString()))
                      : salesExport.toString();
    if (exportStopped) why << QStringLiteral("exportação de vendas ") + exportState;
    if (s.value(u"legacy_source").toString() != u"ok")
        why << QStringLiteral("MIRSOL ") + state(s.value(u"legacy_source"));
    const QString remote = s.value(u"remote_log").toString();
    // Being switched off is no reason for trouble here, whereas the local database and MIRSOL are
    // listed for anything but "ok".
    if (remote != u"ok" && remote != u"desligado")
        why << QStringLiteral("log remoto ") + state(s.value(u"remote_log"));
    if (sales.value(u"failing").toInt() > 0)
        why << QStringLiteral("%1 venda(s) falhando").arg(sales.value(u"failing").toInt());
    const QJsonObject files = s.value(u"files").toObject();
    // Both folders share one reason: 2 failing in produtos and 1 in clientes give "3 arquivo(s)
    // com falha".
    const int filesFailing = files.value(u"produtos").toObject().value(u"failing").toInt() +
                             files.value(u"clientes").toObject().value(u"failing").toInt();
    if (filesFailing > 0) why << QStringLiteral("%1 arquivo(s) com falha").arg(filesFailing);
    // The field must be sent as an explicit null when there was no error: isNull() is false for a
    // missing key, which would add this reason with "nenhuma" as its time.
    if (!s.value(u"pass_error_at").isNull())
        why << QStringLiteral("erro numa passagem às ") + when(s.value(u"pass_error_at"));
    const QString overall = s.value(u"state").toString();
    out << "estado: "
        << (overall == u"critical"  ? QStringLiteral("CRÍTICO")
            : overall == u"warning" ? QStringLiteral("ATENÇÃO")
                                    : QStringLiteral("ok"));
    // Reasons can exist while the state is "ok"; they are then left off this line.
    if (overall != u"ok" && !why.isEmpty()) out << " (" << why.join(QStringLiteral("; ")) << ')';
    out << '\n';
    out << "versão: " << s.value(u"version").toString() << '\n';
    out << "em execução desde: " << when(s.value(u"running_since")) << '\n';
    out << "última passagem: " << when(s.value(u"last_pass"));
    if (!s.value(u"last_pass_ms").isNull()) out << " (" << s.value(u"last_pass_ms").toInteger() << " ms)";
    out << '\n';
    if (!s.value(u"pass_running_since").isNull())
        out << "passagem em andamento desde: " << when(s.value(u"pass_running_since")) << '\n';
    out << "arquivos de produtos: " << folder("produtos") << '\n';
    out << "arquivos de clientes: " << folder("clientes") << '\n';
    // Null means the count is not known and shows "?", kept apart from a real 0.
    out << "vendas: "
        << (sales.value(u"waiting").isNull() ? QStringLiteral("?")
                                             : QString::number(sales.value(u"waiting").toInt()))
        << " aguardando, " << sales.value(u"failing").toInt() << " falhando\n";
    if (salesExport.isString()) out << "exportação de vendas: " << exportState << '\n';
    out << "banco local: " << state(s.value(u"local_database")) << '\n';
    out << "MIRSOL: " << state(s.value(u"legacy_source")) << '\n';
    out << "log remoto: " << state(s.value(u"remote_log"));
    if (!s.value(u"remote_log_problem").isNull())
        out << " (" << Log::oneLine(s.value(u"remote_log_problem").toString()) << ')';
    out << '\n';
    // An absent, null or empty error object all convert to an empty one and read "nenhum".
    out << "último erro: "
        << (error.isEmpty() ? QStringLiteral("nenhum")
                            : QStringLiteral("%1 (%2)").arg(Log::oneLine(error.value(u"message").toString()),
                                                            when(error.value(u"at"))))
        << '\n';
    // A stream over a QString appends directly to it, so the text is complete without a flush.
    return text;
}

} // namespace prjtray
