/*
 * Picks which of a bundle's splits one device gets: the first of the device's ABIs that the bundle
 * has, one density chosen by dpi, the languages the device is set to, and every split of any other
 * kind. Each split lands in either chosen or left, and problem is set when the bundle has ABI
 * splits but none fits.
 */
#include "device/split_choice.h"

#include "device/adb_device.h"

#include <limits>

int QVSplitChoice::dpi(const QString &density)
{
    static const QList<QPair<QString, int>> buckets = {
        {QStringLiteral("ldpi"), 120},   {QStringLiteral("mdpi"), 160},    {QStringLiteral("tvdpi"), 213},
        {QStringLiteral("hdpi"), 240},   {QStringLiteral("xhdpi"), 320},   {QStringLiteral("xxhdpi"), 480},
        {QStringLiteral("xxxhdpi"), 640},
    };
    for (const auto &b : buckets)
        if (b.first == density)
            return b.second;
    if (density.endsWith(u"dpi")) {
        bool ok = false;
        // A numeric bucket such as "420dpi" gives 420; "anydpi" and "nodpi" fail toInt and fall
        // through to 0.
        const int n = density.chopped(3).toInt(&ok);
        if (ok && n > 0)
            return n;
    }
    return 0;
}

QVSplitChoice::Choice QVSplitChoice::choose(const QList<QVApkBundle::Split> &splits, const QVAdbDevice &device)
{
    Choice c;
    // ABI: the first of the device's list that the bundle has.
    QString abi;
    bool anyAbi = false;
    for (const QString &wanted : device.abis) {
        // Device ABIs use hyphens and split configs use underscores, so "arm64-v8a" is looked for
        // as "arm64_v8a".
        const QString config = QString(wanted).replace(u'-', u'_');
        for (const QVApkBundle::Split &s : splits) {
            if (s.kind != u"abi")
                continue;
            anyAbi = true;
            if (abi.isEmpty() && s.config == config)
                abi = config;
        }
        if (!abi.isEmpty())
            break;
    }
    // Repeated here because the loop above sets anyAbi only when the device lists at least one
    // ABI.
    for (const QVApkBundle::Split &s : splits)
        anyAbi = anyAbi || s.kind == u"abi";
    if (anyAbi && abi.isEmpty())
        c.problem = QStringLiteral("The bundle has native code for none of the device's ABIs (%1).")
                        .arg(device.abis.isEmpty() ? QStringLiteral("unknown") : device.abis.join(QStringLiteral(", ")));

    // Density: the smallest at or above the device's, else the largest below it.
    QString density;
    int best = 0;
    const int want = device.density > 0 ? device.density : 160;
    for (const QVApkBundle::Split &s : splits) {
        if (s.kind != u"density")
            continue;
        const int d = dpi(s.config);
        if (d <= 0)
            continue;
        // With a device at 420 and splits 320, 480, 640 in that order: 320 is taken first, 480
        // replaces it as the first at or above 420, and 640 does not. With only 240 and 320, 320
        // wins as the largest below.
        const bool better = best == 0 || (d >= want && (best < want || d < best)) || (d < want && best < want && d > best);
        if (better) {
            best = d;
            density = s.config;
        }
    }

    for (const QVApkBundle::Split &s : splits) {
        bool take = true;
        // When no ABI or density was found, abi or density stays empty and no split of that kind
        // is taken.
        if (s.kind == u"abi")
            take = s.config == abi;
        else if (s.kind == u"density")
            take = s.config == density;
        else if (s.kind == u"language")
            take = device.languages.contains(s.config.section(u'_', 0, 0).section(u'-', 0, 0).toLower());
        (take ? c.chosen : c.left).append(s);
    }
    return c;
}
