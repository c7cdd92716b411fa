#pragma once

#include "inspector/apk_bundle.h"

#include <QList>
#include <QString>
#include <QStringList>

struct QVAdbDevice;

// Which splits of a bundle a device gets: its most preferred ABI that the bundle has,
// the density nearest its own (the next one up, else the largest below), every language
// it is set to, and every feature module. Config splits a device does not need stay out.
class QVSplitChoice
{
public:
    struct Choice
    {
        QList<QVApkBundle::Split> chosen;
        QList<QVApkBundle::Split> left;
        // Why the device cannot run any of the bundle's ABI splits; null otherwise.
        QString problem;
    };
    static Choice choose(const QList<QVApkBundle::Split> &splits, const QVAdbDevice &device);
    // dpi of a density name ("xxhdpi" → 480); 0 for "anydpi", "nodpi" and unknown names.
    static int dpi(const QString &density);
};
