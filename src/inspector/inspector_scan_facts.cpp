// The full scan: badging report, file, signature, contents and manifest switches of an
// APK, or of a split bundle's base APK.
#include "inspector/inspector_scan.h"

#include "apk/apk_manifest.h"
#include "apk/zip_archive.h"
#include "process/capture_stop.h"
#include "process/process_run.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// A badging report or a tool that runs longer than these is no honest one.
constexpr qint64 kMaxToolReportBytes = 64 * 1024 * 1024;
constexpr int kToolTimeoutMs = 5 * 60 * 1000;

bool stopped(const QVCaptureStop *stop)
{
    return stop && stop->isStopped();
}

} // namespace

QVBadgingReport QVInspectorScan::toolBadging(const QString &tool, const QString &apk, QVCaptureStop *stop)
{
    if (tool.isEmpty())
        return QVBadgingReport();
    QVRunLimits limits;
    limits.maxOutputBytes = kMaxToolReportBytes;
    limits.timeoutMs = kToolTimeoutMs;
    limits.stop = stop;
    const QVProcessResult run
        = QVProcessRun::run(QVProcessCommand::tool(tool, {QStringLiteral("dump"), QStringLiteral("badging"), apk}), limits);
    if (!run.ended())
        return QVBadgingReport();
    return QVBadgingReport::parse(QString::fromUtf8(run.out));
}

QVInspectorScan::Result QVInspectorScan::scan(const Request &request, QVCaptureStop *stop)
{
    Result result;
    result.apkPath = request.path;
    result.scannedApk = request.path;
    if (!result.facts.readFile(request.path)) {
        QFile probe(request.path);
        probe.open(QIODevice::ReadOnly);
        result.error = QStringLiteral("cannot read the file: %1").arg(probe.errorString());
        return result;
    }

    if (QVApkBundle::isBundle(request.path)) {
        result.bundle = true;
        result.extracted = std::make_shared<QTemporaryDir>();
        if (!result.extracted->isValid()) {
            result.error = QStringLiteral("no temporary folder for the base APK: %1").arg(result.extracted->errorString());
            return result;
        }
        QVApkBundle bundle;
        result.scannedApk = result.extracted->filePath(QStringLiteral("base.apk"));
        if (!bundle.open(request.path, result.scannedApk)) {
            result.error = QStringLiteral("not a readable split bundle: %1").arg(bundle.error());
            return result;
        }
        result.splits = bundle.splits();
        if (stopped(stop))
            return result;
    }
    const QString apk = result.scannedApk;

    // apksigner, when asked for, starts a Java VM: it runs while aapt does the rest.
    QVZipArchive zip;
    std::shared_ptr<QVApkFacts::PendingSignature> signature;
    const bool zipOk = zip.open(apk);
    if (zipOk) {
        result.facts.readContents(zip);
        signature = result.facts.startSignature(apk, request.tools, request.signature);
    } else {
        result.facts.contentsError = zip.error();
    }

    // The manifest's switches and components come from our own readers alone.
    QVApkManifest manifest;
    const bool manifestOk = zipOk && manifest.read(zip);
    if (manifestOk)
        result.facts.readManifest(manifest);
    if (request.badgingTool == u"native" && manifestOk) {
        result.report = QVBadgingReport::fromManifest(manifest.badging());
        result.badgingTool = QStringLiteral("native");
    }

    const QString bomb = zipOk && !manifestOk ? zipBomb(zip) : QString();
    if (!bomb.isNull()) {
        result.facts.contentsError = bomb;
        result.error = bomb;
    }

    // Otherwise the console's badging command line when there is one, aapt directly when
    // not; aapt2 answers for APKs that aapt cannot read.
    if (result.report.isEmpty() && bomb.isNull()) {
        result.badgingTool = QStringLiteral("aapt");
        if (!result.bundle && !request.badgingCommand.isEmpty() && request.badgingTool != u"native")
            result.report = badgingReport(request.badgingCommand, stop);
        else
            result.report = toolBadging(request.tools.aapt, apk, stop);
    }
    // A stopped scan is dropped: the signature check dies with `signature`.
    if (stopped(stop))
        return result;
    if (result.report.isEmpty() && bomb.isNull() && !request.tools.aapt2.isEmpty()) {
        QVBadgingReport second = toolBadging(request.tools.aapt2, apk, stop);
        if (!second.isEmpty()) {
            result.report = second;
            result.badgingTool = QStringLiteral("aapt2");
        }
    }
    // An APK our reader refuses and a tool reads: the tool's build values, so that the
    // text, the JSON and the tab still show one set.
    if (!manifestOk && !result.report.isEmpty()) {
        result.facts.compileSdkVersion = result.report.compileSdkVersion();
        result.facts.platformBuildVersion = result.report.platformBuildVersion();
        result.facts.platformBuildVersionCode = result.report.platformBuildVersionCode();
    }
    if (!zipOk && result.report.isEmpty()) {
        result.error = QStringLiteral("not an APK: %1").arg(zip.error());
        return result;
    }
    // The platform decides which schemes count by the APK's minSdkVersion.
    if (signature) {
        bool ok = false;
        const int minSdk = result.report.sdkVersion().toInt(&ok);
        result.facts.finishSignature(signature, zip, ok && minSdk > 0 ? minSdk : request.signature.minSdk);
    }

    if (request.readIcon && !stopped(stop)) {
        const QString selected = reportsIcon(result.report);
        if (!selected.isEmpty())
            result.icon = readIcon(apk, selected, stop, true);
    }
    return result;
}
