// `explain`: the console's diagnoses for a log read from a file or standard input.
#include "cli/cli.h"

#include "catalogue/wrask_utils.h"
#include "diagnosis/diagnosis_scanner.h"
#include "text/string_utils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cstdio>

namespace Cli {

int explain(const QStringList &args)
{
    const Args parsed = parse(args, {}, {QStringLiteral("--json")});
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);
    if (parsed.positional.size() > 1)
        return usageError(QStringLiteral("explain takes at most one file"));
    const bool json = parsed.flags.contains(QStringLiteral("--json"));

    QString problem;
    // The diagnoses file sits in the resource folder; without it nothing can be matched, so it is
    // a usage error.
    const QString basePath = QVWraskUtils::resourceFolder() + QLatin1Char('/') + QVDiagnosisBase::fileName();
    auto base = QVDiagnosisBase::fromFile(basePath, &problem);
    if (!base)
        return usageError(QStringLiteral("no diagnoses: %1").arg(problem));

    QFile file;
    const QString name = parsed.positional.value(0);
    // No file, or "-", reads standard input; otherwise the comma expression sets the name and then
    // opens the file.
    const bool opened = name.isEmpty() || name == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                                       : (file.setFileName(name), file.open(QIODevice::ReadOnly));
    if (!opened)
        return usageError(QStringLiteral("cannot read %1: %2").arg(name, file.errorString()));

    // Read and matched in pieces: a log of any size costs the memory of one piece.
    QVDiagnosisScanner scanner(base);
    // One window, 0, spans the whole log; it is closed after finish() to collect its hits.
    scanner.openWindow(0);
    // The decoder keeps state, so a UTF-8 sequence split across two 1 MiB chunks is joined on the
    // next decode.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        // A read error mid-way is status 2; with no name given, the message names standard input.
        if (n < 0)
            return usageError(QStringLiteral("cannot read %1: %2").arg(name.isEmpty() ? QStringLiteral("standard input") : name, file.errorString()));
        if (n == 0)
            break;
        const QString text = decoder.decode(QByteArrayView(chunk.constData(), n));
        scanner.feed(text);
    }
    scanner.finish();
    const QList<QVDiagnosisHit> hits = scanner.closeWindow(0, QString(), true);

    if (json) {
        QJsonArray list;
        for (const QVDiagnosisHit &hit : hits) {
            QJsonObject found{
                {QStringLiteral("id"), hit.diagnosis.id},
                {QStringLiteral("cause"), hit.diagnosis.cause},
                {QStringLiteral("remedy"), hit.diagnosis.remedy},
                {QStringLiteral("warning"), hit.diagnosis.warning},
                {QStringLiteral("line"), qint64(hit.lineNumber + 1)},
                {QStringLiteral("text"), hit.line},
            };
            if (!hit.detail.isEmpty())
                found.insert(QStringLiteral("detail"), hit.detail);
            list.append(found);
        }
        out() << QJsonDocument(QJsonObject{{QStringLiteral("diagnoses"), list}}).toJson(QJsonDocument::Indented);
    } else {
        for (const QVDiagnosisHit &hit : hits) {
            out() << "line " << (hit.lineNumber + 1) << ": " << (hit.diagnosis.warning ? "warning: " : "")
                  << hit.diagnosis.cause << QStringLiteral(" \u2014 ") << hit.diagnosis.remedy;
            if (!hit.detail.isEmpty())
                out() << " (" << QVStringUtils::terminalSafe(hit.detail) << ')';
            out() << '\n';
        }
        if (hits.isEmpty())
            error(QStringLiteral("no known failure in the log"), 1);
    }
    return hits.isEmpty() ? 1 : 0;
}

} // namespace Cli
