// A full disk and a failing one: ENOSPC and EIO injected by crashpoint.c into every write,
// sync, rename or open that the executable makes under its program folder (the export record,
// the result folders), for a few seconds of passes, then taken away.

#include "Checks.h"
#include "Scenarios.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>

namespace faults {

namespace {

// The system's text for `error` as the monitor writes it (it runs in pt_BR.UTF-8).
QByteArray systemText(int error)
{
    const locale_t brazil = ::newlocale(LC_ALL_MASK, "pt_BR.UTF-8", locale_t(0));
    const QByteArray text =
        brazil ? QByteArray(::strerror_l(error, brazil)) : QByteArray(std::strerror(error));
    if (brazil) ::freelocale(brazil);
    return text;
}

// The calls that failed: "write produtos/erros/.prjtray-*" and the like, once each.
QStringList injected(const QString &stepsFile, const QString &folder)
{
    QFile f(stepsFile);
    QStringList calls;
    if (!f.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("0 ")) calls << QString::fromUtf8(line.mid(2)).replace(folder, QString());
    return calls;
}

} // namespace

Result ioErrors()
{
    Result r;
    r.scenario = QStringLiteral("ENOSPC e EIO em write, sync, rename e open na pasta do programa");
    testsupport::LegacyFixture legacy;
    const QList<QPair<QString, int>> errors = {{QStringLiteral("ENOSPC"), ENOSPC},
                                               {QStringLiteral("EIO"), EIO}};
    for (const QString &call : {QStringLiteral("write"), QStringLiteral("sync"), QStringLiteral("rename"),
                                QStringLiteral("open")}) {
        for (const auto &[errorName, error] : errors) {
            ++r.runs;
            const QString what = call + u' ' + errorName;
            freshBanco();
            legacy.recreate();
            sql(QStringLiteral(
                "ALTER TABLE banco.produtos ADD CONSTRAINT recusa CHECK (DESCRICAO <> 'Produto 2')"));
            QTemporaryDir scratch;
            const QString flag = scratch.filePath(QStringLiteral("falhando"));
            const QString steps = scratch.filePath(QStringLiteral("passos"));
            Program p;
            QProcessEnvironment env = preloadedFaults(p, {p.path()}, steps, 0);
            env.insert(QStringLiteral("PRJTRAY_FAULT_ERRNO"), QString::number(error));
            env.insert(QStringLiteral("PRJTRAY_FAULT_CALLS"), call);
            env.insert(QStringLiteral("PRJTRAY_FAULT_WHILE"), flag);
            p.setEnvironment(env);
            p.start();
            // The record made at start: the fault meets its appends, the error file and the move.
            waitFor([&] { return p.exists(QStringLiteral("prjTray.export")); }, 30000);
            QFile(flag).open(QIODevice::WriteOnly);
            // One file with a refused line (its error file meets the fault first), one without
            // (its move into processado meets it).
            p.write(QStringLiteral("produtos/lote.txt"), productLines(3));
            p.write(QStringLiteral("produtos/limpo.txt"), productLines(3, 4));
            addSales(3);
            // Several passes meet the fault: the first try and the retries.
            waitFor([&] { return injected(steps, p.path()).size() >= 3; }, 30000);
            waitFor([] { return false; }, 4000);
            QStringList failures = injected(steps, p.path());
            const qsizetype failed = failures.size();
            failures.replaceInStrings(QRegularExpression(QStringLiteral("\\.prjtray-\\w{6}")),
                                      QStringLiteral(".prjtray-*"));
            failures.removeDuplicates();
            QFile::remove(flag);
            QElapsedTimer back;
            back.start();
            const auto finished = [&] {
                return allExported() && disposed(p, QStringLiteral("produtos/lote.txt")) &&
                       !p.exists(QStringLiteral("produtos/lote.txt")) &&
                       disposed(p, QStringLiteral("produtos/limpo.txt")) &&
                       !p.exists(QStringLiteral("produtos/limpo.txt"));
            };
            const bool done = waitFor(finished, 180000);
            // The first line that names the fault, for the export and for the import.
            QStringList logLines;
            const QList<QByteArray> log = p.read(QStringLiteral("prjTray.log")).split('\n');
            for (const char *subject : {"prjTray.export", "produtos/"})
                for (const QByteArray &line : log)
                    if (line.contains(systemText(error)) && line.contains(subject)) {
                        logLines << QString::fromUtf8(line.mid(24)).replace(p.path(), QString());
                        break;
                    }
            r.notes << QStringLiteral(
                           "%1: %2 falhas injetadas (%3); log: «%4»; tudo feito %5 s após a falha sumir")
                           .arg(what)
                           .arg(failed)
                           .arg(failures.join(QStringLiteral(", ")), logLines.join(QStringLiteral("» «")))
                           .arg(back.elapsed() / 1000);
            if (failed == 0 || logLines.isEmpty() || !done) {
                ++r.otherFailures;
                r.notes << what + QStringLiteral(
                                      ": sem falha injetada, sem linha clara no log, ou não concluído");
            }
            checkExport(r, legacy, 3);
            checkImport(r, p, 6, 0);
            checkAlive(r, p);
            p.terminate();
        }
    }
    return r;
}

} // namespace faults
