#pragma once

#include "apk/vector_drawable.h"
#include "inspector/apk_bundle.h"
#include "inspector/apk_facts.h"
#include "inspector/badging_report.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QVZipArchive;

class QTemporaryDir;
class QThreadPool;
class QVCaptureStop;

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
        // Why no bytes were read (the member is too large), or why a drawable cannot be
        // drawn; null otherwise.
        QString problem;
        // A drawable without any raster to stand in for it (an adaptive icon of vectors):
        // `bytes` are its XML, `drawing` what to draw instead.
        bool isDrawing = false;
        QVVectorDrawable::Result drawing;
    };
    struct Result
    {
        QString apkPath;
        QVBadgingReport report;
        Icon icon;
        // The full scan adds these.
        QVApkFacts facts;
        QString badgingTool;              // "native", "aapt" or "aapt2": which one answered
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
        // The SDK range the signature verdict is for (the APK's own unless overridden) and
        // whether apksigner is asked for a second opinion.
        QVApkFacts::SignatureOptions signature = {};
        // "native": the badging values from our own readers, the tools only for an APK
        // they refuse. Otherwise the command line, or aapt, answers.
        QString badgingTool;
    };

    // An icon member larger than this is not read: a few kilobytes of archive can inflate
    // to gigabytes.
    static constexpr qint64 kMaxIconBytes = 16 * 1024 * 1024;

    // Main thread (the function table lives there): the command line of "func50" for the
    // APK, from a copy of its template, so the console's own stays as its fields show it.
    // Null when the function table has no "func50".
    static QString prepareCommand(const QString &apkPath);
    // Any thread, blocking: the badging report and every fact of an APK or bundle, the
    // signature check running beside the other tools.
    // `stop` ends the badging run and skips the rest (the result is then meant to be dropped).
    static Result scan(const Request &request, QVCaptureStop *stop = nullptr);
    // Any thread: the report of a badging command line, read up to a bound; `complete` says
    // whether the tool's whole output was read.
    static QVBadgingReport badgingReport(const QString &commandLine, QVCaptureStop *stop = nullptr,
                                         bool *complete = nullptr);
    // Any thread: `tool dump badging apk` run without a shell (aapt or aapt2); empty when
    // the tool is not there, fails or is stopped.
    static QVBadgingReport toolBadging(const QString &tool, const QString &apk, QVCaptureStop *stop = nullptr);
    // Why the APK's manifest or resource table is refused as a zip bomb; null when neither
    // is. Such an APK is not handed to aapt either: it would spend what the refusal saved.
    static QString zipBomb(const QVZipArchive &apk);

    // Any thread, blocking: the member's bytes, or the best raster image of the same
    // resource when the member is none, or else the drawable's drawing. Empty bytes when
    // nothing could be read. The archive is listed once; at most a few stand-ins are read.
    // preferLarger: the report's own choice, which may be a small density where the archive
    // has a sharper raster of the same icon; a density the user picked is read as it is.
    static Icon readIcon(const QString &apkPath, const QString &member, QVCaptureStop *stop = nullptr,
                         bool preferLarger = false);
    // The icon member the report's choice stands for: its own path, or the report's icon of
    // the highest density when both are rasters and that one is denser. Build tools that
    // shorten resource paths ("res/8X.png") hide the density from the path, not from the
    // report.
    static QString reportsIcon(const QVBadgingReport &report);
    // Members of the archive that can stand in for `member`: same file name stem under
    // res/mipmap-* or res/drawable-*, raster type, highest density first.
    static QStringList rasterCandidates(const QStringList &archiveMembers, const QString &member);
    // PNG, JPEG, GIF, WebP or BMP by their signatures.
    static bool isRasterImage(const QByteArray &bytes);

    // Scans and icon reads run here, never on the main thread. The pool is never torn
    // down, so quitting does not wait for a tool that hangs.
    static QThreadPool *threadPool();
};
