// `apkdesk-cli diff OLD NEW`: what changed between two builds, ranked, as text or one
// JSON object; exit 0 identical in content, 1 different, 2 trouble, as diff does.
#include "cli/cli.h"

#include "catalogue/wrask_utils.h"
#include "inspector/apk_compare.h"
#include "text/string_utils.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace Cli {

int diff(const QStringList &args)
{
    const QString kJson = QStringLiteral("--json");
    const Args parsed = parse(args, {}, {kJson});
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);
    if (parsed.positional.size() != 2)
        return usageError(QStringLiteral("diff takes two APKs: OLD NEW"));
    // Both files are checked before either is read; the first bad one is reported with status 2.
    for (const QString &file : parsed.positional) {
        const QFileInfo info(file);
        if (!info.isFile())
            return usageError(QStringLiteral("%1: %2").arg(QVStringUtils::oneLine(file),
                                                          info.exists() ? QStringLiteral("not a file")
                                                                        : QStringLiteral("no such file")));
    }

    // The catalogue's tools and the permission levels are gathered once and handed to the
    // comparison.
    const QVApkFacts::Tools tools = QVApkFacts::Tools::fromCatalogue();
    const QHash<QString, QString> levels = QVApkComparison::permissionLevels();
    QVApkComparison comparison;
    QString why;
    // Any failure to compare is status 2, never 1, so 1 always means the builds differ.
    if (!QVApkComparison::compareFiles(parsed.positional.at(0), parsed.positional.at(1), tools, levels, comparison, why))
        return error(QVStringUtils::oneLine(why), 2);

    if (parsed.flags.contains(kJson))
        out() << QJsonDocument(comparison.toJson()).toJson(QJsonDocument::Indented);
    else
        out() << comparison.toText();
    // A failed write to standard output is status 2, ahead of the verdict.
    if (!flushOut())
        return 2;
    return comparison.identical() ? 0 : 1;
}

} // namespace Cli
