#pragma once
// What the scenarios build and count: import files and sales of a known shape, and the
// checks that every line and every sale ended where it must, once.

#include "Harness.h"

#include <QDateTime>
#include <QList>

namespace faults {

// `count` product lines with references REF<first>.., or client lines with codes 000001..
QByteArray productLines(int count, int first = 1);
QByteArray clientLines(int count);
// Every error file of a kind's erros/, one after the other.
QByteArray errorFiles(const Program &p, const QString &kind);
// Every expected key is applied once, or its line is in an error file.
void checkImport(Result &r, const Program &p, int products, int clients);
// `file` ("produtos/lote.txt") is in its processado/.
bool disposed(const Program &p, const QString &file);
void checkAlive(Result &r, Program &p);

// `count` paid sales of three items and two payments each, ids from `first` on, committed at
// once as a till would: a running monitor never sees half a sale.
void addSales(int count, int first = 1);
bool allExported();
int counterValue();
int remoteLogRows(const QString &prefix);
// The longest time between two pass ends within [from, to], the edges included.
qint64 longestGap(const QList<QDateTime> &passes, const QDateTime &from, const QDateTime &to);
int legacyCount(testsupport::LegacyFixture &legacy, const QString &query);
// Every one of `count` sales in the legacy source once, whole; nothing loose.
void checkExport(Result &r, testsupport::LegacyFixture &legacy, int count);

// The legacy source's setting for the scenario's fixture, and back when it ends.
class LegacyDriver {
public:
    explicit LegacyDriver(const QString &name)
        : m_before(qgetenv("PRJTRAY_LEGACY_DRIVER"))
    {
        qputenv("PRJTRAY_LEGACY_DRIVER", name.toUtf8());
    }
    ~LegacyDriver() { qputenv("PRJTRAY_LEGACY_DRIVER", m_before); }
    LegacyDriver(const LegacyDriver &) = delete;
    LegacyDriver &operator=(const LegacyDriver &) = delete;

private:
    QByteArray m_before;
};

QString onDriver(const QString &scenario, const QString &driver);

// The environment that preloads crashpoint.c into the executable: the durable steps on the
// `watched` paths of program `p` (its log, lock and status socket left out) written to
// `stepsFile`, a SIGKILL before step `killAt` (0: none).
QProcessEnvironment preloadedFaults(const Program &p, const QStringList &watched, const QString &stepsFile,
                                    int killAt);

} // namespace faults
