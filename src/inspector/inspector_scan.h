#pragma once

#include "inspector/apk_bundle.h"
#include "inspector/apk_facts.h"
#include "inspector/badging_report.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;
class QThreadPool;

// One scan of an APK as the inspector tab and `apkdesk-cli inspect` run it: the badging
// report of the catalogue's "func50" command, parsed, and the icon shown first.
class QVInspectorScan
{
public:
    // An icon as read out of the archive. When the selected member is no raster image
    // (an adaptive-icon XML), `member` names the raster that stands in for it.
    struct Icon
    {
        QString member;
        QByteArray bytes;
        bool isImage = false;
    };
    struct Result
    {
        QString apkPath;
        QVBadgingReport report;
        Icon icon;
        // The full scan adds these.
        QVApkFacts facts;
        QString badgingTool;              // "aapt" or "aapt2": which one answered
        QString error;                    // why the file could not be scanned; empty when it could
        bool bundle = false;
        QList<QVApkBundle::Split> splits; // of a bundle
        // The APK whose members are read: apkPath, or a bundle's base extracted into
        // `extracted`, which lives as long as a copy of this result.
        QString scannedApk;
        std::shared_ptr<QTemporaryDir> extracted;
    };
    struct Request
    {
        QString path;            // absolute
        QString badgingCommand;  // from prepareCommand; empty runs aapt directly, without a shell
        QVApkFacts::Tools tools; // from QVApkFacts::Tools::fromCatalogue()
        bool readIcon = true;
    };

    // Main thread (the template is shared with the console): points "func50" at the APK
    // and returns its command line; null when the function table has no "func50".
    static QString prepareCommand(const QString &apkPath);
    // Any thread; blocks until the tools have finished. A null command gives an empty result.
    static Result run(const QString &commandLine, const QString &apkPath);

    // Any thread, blocking: the badging report and every fact of an APK or bundle, the
    // signature check running beside the other tools.
    static Result scan(const Request &request);

    // Any thread, blocking: the member's bytes, or the best raster image of the same
    // resource when the member is none. Empty bytes when nothing could be read.
    static Icon readIcon(const QString &apkPath, const QString &member);
    // Members of the archive that can stand in for `member`: same file name stem under
    // res/mipmap-* or res/drawable-*, raster type, highest density first.
    static QStringList rasterCandidates(const QStringList &archiveMembers, const QString &member);
    // PNG, JPEG, GIF, WebP or BMP by their signatures.
    static bool isRasterImage(const QByteArray &bytes);

    // Scans and icon reads run here, never on the main thread. The pool is never torn
    // down, so quitting does not wait for a tool that hangs.
    static QThreadPool *threadPool();
};
