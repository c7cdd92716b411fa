#include "inspector/inspector_scan.h"

#include "catalogue/command.h"
#include "catalogue/radio_func.h"
#include "catalogue/wrask_utils.h"
#include "apk/zip_archive.h"
#include "process/process_run.h"
#include "process/utf8_stream_decoder.h"
#include "text/unzip_command.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QThreadPool>

#include <limits>
#include <optional>

#include <algorithm>

namespace {

const QStringList kRasterTypes{QStringLiteral("png"), QStringLiteral("webp"), QStringLiteral("jpg"),
                               QStringLiteral("jpeg"), QStringLiteral("gif"), QStringLiteral("bmp")};

// dpi of a resource folder's qualifiers; folders without one are mdpi, as on the device.
int folderDensity(const QStringList &qualifiers)
{
    static const QHash<QString, int> named{
        {QStringLiteral("ldpi"), 120},   {QStringLiteral("mdpi"), 160},    {QStringLiteral("tvdpi"), 213},
        {QStringLiteral("hdpi"), 240},   {QStringLiteral("xhdpi"), 320},   {QStringLiteral("xxhdpi"), 480},
        {QStringLiteral("xxxhdpi"), 640}, {QStringLiteral("nodpi"), 0},    {QStringLiteral("anydpi"), -1},
    };
    for (const QString &q : qualifiers) {
        if (const auto it = named.constFind(q); it != named.constEnd())
            return it.value();
        if (q.endsWith(u"dpi")) {
            bool ok = false;
            const int dpi = q.chopped(3).toInt(&ok);
            if (ok)
                return dpi;
        }
    }
    return 160;
}

QString stemOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? fileName : fileName.left(dot);
}

// A badging report or a listing beyond this is no honest one.
constexpr qint64 kMaxReportBytes = 64 * 1024 * 1024;
// Stand-ins read before giving up: the best of them is normally the first.
constexpr int kMaxStandInReads = 3;
// A tool that runs longer than this is taken to hang.
constexpr int kToolTimeoutMs = 5 * 60 * 1000;

// A shell command line's standard output, up to `maxBytes`, under the scan's stop.
QVProcessResult capture(const QString &commandLine, qint64 maxBytes, QVCaptureStop *stop)
{
    QVRunLimits limits;
    limits.maxOutputBytes = maxBytes;
    limits.timeoutMs = kToolTimeoutMs;
    limits.stop = stop;
    return QVProcessRun::run(QVProcessCommand::shellLine(commandLine), limits);
}

// One listing of the archive: member names in archive order, with their uncompressed sizes.
struct Listing
{
    QStringList names;
    QHash<QString, qint64> sizes;
    qint64 sizeOf(const QString &name) const { return sizes.value(name, -1); }
};

Listing listMembers(const QString &apkPath, QVCaptureStop *stop)
{
    // The central directory read in place costs no process; unzip lists what our reader
    // cannot open (an archive behind a prefix, say).
    Listing listing;
    QVZipArchive archive;
    if (archive.open(apkPath)) {
        for (const QVZipArchive::Entry &e : archive.entries()) {
            listing.names << e.name;
            listing.sizes.insert(e.name, qint64(qMin<quint64>(e.size, quint64(std::numeric_limits<qint64>::max()))));
        }
        return listing;
    }
    const QVProcessResult out = capture(QVUnzipCommand::listMembers(apkPath), kMaxReportBytes, stop);
    static const QRegularExpression entry(
        QStringLiteral("^\\S+\\s+\\S+\\s+\\S+\\s+(\\d+)\\s+\\S+\\s+\\S+\\s+\\d{8}\\.\\d{6} (.+)$"));
    const QString text = out.ended() ? QString::fromUtf8(out.out) : QString();
    for (const QString &line : text.split(u'\n')) {
        const QRegularExpressionMatch m = entry.match(line);
        if (!m.hasMatch())
            continue;
        listing.names << m.captured(2);
        listing.sizes.insert(listing.names.constLast(), m.capturedView(1).toLongLong());
    }
    return listing;
}

QString tooLarge(const QString &member, qint64 size)
{
    const QLocale c = QLocale::c();
    const QString limit = c.formattedDataSize(QVInspectorScan::kMaxIconBytes);
    if (size < 0)
        return QStringLiteral("The icon %1 is larger than %2; it was not read.").arg(member, limit);
    return QStringLiteral("The icon %1 is %2, more than the %3 an icon may have; it was not read.")
        .arg(member, c.formattedDataSize(size), limit);
}

// The member's bytes, never more than an icon may have. size < 0: not listed.
QVInspectorScan::Icon readMember(const QString &apkPath, const QString &member, qint64 size, QVCaptureStop *stop)
{
    QVInspectorScan::Icon icon;
    icon.member = member;
    if (size > QVInspectorScan::kMaxIconBytes) {
        icon.problem = tooLarge(member, size);
        return icon;
    }
    // Read in place where our reader opens the archive; unzip reads what it cannot.
    {
        QVZipArchive archive;
        const QVZipArchive::Entry *entry = archive.open(apkPath) ? archive.find(member) : nullptr;
        if (entry && archive.count(member) == 1) {
            if (entry->size > quint64(QVInspectorScan::kMaxIconBytes)) {
                icon.problem = tooLarge(member, qint64(qMin<quint64>(entry->size, quint64(std::numeric_limits<qint64>::max()))));
                return icon;
            }
            const QByteArray bytes = archive.read(*entry, QVInspectorScan::kMaxIconBytes);
            if (!bytes.isNull()) {
                icon.bytes = bytes;
                icon.isImage = QVInspectorScan::isRasterImage(bytes);
                return icon;
            }
        }
    }
    // The listed size is the archive's word; the bound holds whatever the member inflates to.
    const QVProcessResult out = capture(QVUnzipCommand::readMember(apkPath, member), QVInspectorScan::kMaxIconBytes, stop);
    if (out.tooLarge) {
        icon.problem = tooLarge(member, -1);
        return icon;
    }
    icon.bytes = out.ended() ? out.out : QByteArray();
    icon.isImage = QVInspectorScan::isRasterImage(icon.bytes);
    return icon;
}

} // namespace

QString QVInspectorScan::prepareCommand(const QString &apkPath)
{
    const std::shared_ptr<QVRadioFunc> func = QVWraskUtils::radioFuncWithKey(QStringLiteral("func50"));
    if (!func || !func->funcCmd())
        return QString();
    QVCommand cmd = *func->funcCmd();
    cmd.setInPath(apkPath);
    return cmd.execCommandWithTool(QVWraskUtils::toolCommandWithToolName(cmd.toolName()));
}

QVBadgingReport QVInspectorScan::badgingReport(const QString &commandLine, QVCaptureStop *stop, bool *complete)
{
    const QVProcessResult out = capture(commandLine, kMaxReportBytes, stop);
    if (complete)
        *complete = out.ended();
    QVUtf8StreamDecoder decoder;
    const QString report = decoder.decodeChunk(out.ended() ? out.out : QByteArray());
    return QVBadgingReport::parse(decoder.sawInvalidBytes() ? QString() : report);
}

QVInspectorScan::Icon QVInspectorScan::readIcon(const QString &apkPath, const QString &member, QVCaptureStop *stop,
                                                bool preferLarger)
{
    const Listing listing = listMembers(apkPath, stop);

    // A member named like a raster is read first; an XML drawable is read only when
    // nothing can stand in for it.
    std::optional<Icon> own;
    const QStringList candidates = rasterCandidates(listing.names, member);
    if (kRasterTypes.contains(QFileInfo(member).suffix().toLower())) {
        // The report may select a small density (48 px) where the archive has a sharper one
        // of the same icon: the largest is shown.
        const QStringList parts = member.split(u'/');
        const int ownDensity = parts.size() == 3 ? folderDensity(parts.at(1).split(u'-').mid(1)) : 0;
        if (preferLarger && !candidates.isEmpty()) {
            const QStringList best = candidates.constFirst().split(u'/');
            if (folderDensity(best.at(1).split(u'-').mid(1)) > ownDensity) {
                const Icon larger = readMember(apkPath, candidates.constFirst(), listing.sizeOf(candidates.constFirst()), stop);
                if (larger.isImage)
                    return larger;
            }
        }
        own = readMember(apkPath, member, listing.sizeOf(member), stop);
        if (own->isImage || own->bytes.isEmpty())
            return *own;
    }

    int reads = 0;
    QString problem;
    for (const QString &candidate : candidates) {
        const Icon standIn = readMember(apkPath, candidate, listing.sizeOf(candidate), stop);
        if (standIn.isImage)
            return standIn;
        if (problem.isNull())
            problem = standIn.problem;
        if (++reads == kMaxStandInReads || (stop && stop->isStopped()))
            break;
    }
    Icon icon = own ? *own : readMember(apkPath, member, listing.sizeOf(member), stop);
    icon.isImage = false;
    // No raster at all: the drawable itself is drawn, read in-process from the archive.
    if (!icon.bytes.isEmpty() && member.endsWith(u".xml", Qt::CaseInsensitive) && !(stop && stop->isStopped())) {
        QVVectorDrawable::Result drawing = QVVectorDrawable::fromApk(apkPath, member);
        if (drawing.ok()) {
            icon.isDrawing = true;
            icon.drawing = std::move(drawing);
            return icon;
        }
        if (problem.isNull())
            problem = QStringLiteral("The icon %1 cannot be drawn: %2").arg(member, drawing.error);
        icon.drawing = std::move(drawing); // says why
    }
    // No image to show: the stand-in that was too large says why.
    if (icon.problem.isNull())
        icon.problem = problem;
    return icon;
}

QString QVInspectorScan::reportsIcon(const QVBadgingReport &report)
{
    const QVBadgingReport::Icon selected = report.selectedIcon();
    auto isRaster = [](const QString &path) { return kRasterTypes.contains(QFileInfo(path).suffix().toLower()); };
    if (!isRaster(selected.path))
        return selected.path;
    // Densities as the report numbers them; any-density and no-density (65534, 65535) are
    // no measure of sharpness.
    auto dpi = [](const QString &density) {
        bool ok = false;
        const int d = density.toInt(&ok);
        return ok && d > 0 && d < 65534 ? d : 0;
    };
    QString best = selected.path;
    int bestDpi = dpi(selected.density);
    for (const QVBadgingReport::Icon &icon : report.icons()) {
        if (dpi(icon.density) > bestDpi && isRaster(icon.path)) {
            best = icon.path;
            bestDpi = dpi(icon.density);
        }
    }
    return best;
}

QStringList QVInspectorScan::rasterCandidates(const QStringList &archiveMembers, const QString &member)
{
    const QString stem = stemOf(QFileInfo(member).fileName());
    struct Candidate
    {
        QString path;
        int density;
        bool mipmap;
    };
    QList<Candidate> found;
    for (const QString &raw : archiveMembers) {
        const QString path = raw.endsWith(u'\r') ? raw.chopped(1) : raw;
        const QStringList parts = path.split(u'/');
        if (parts.size() != 3 || parts.at(0) != u"res" || path == member)
            continue;
        QStringList qualifiers = parts.at(1).split(u'-');
        const QString type = qualifiers.takeFirst();
        if (type != u"mipmap" && type != u"drawable")
            continue;
        const QString fileName = parts.at(2);
        const qsizetype dot = fileName.lastIndexOf(u'.');
        if (dot < 0 || fileName.left(dot) != stem || !kRasterTypes.contains(fileName.mid(dot + 1).toLower()))
            continue;
        found.append({path, folderDensity(qualifiers), type == u"mipmap"});
    }
    std::stable_sort(found.begin(), found.end(), [](const Candidate &a, const Candidate &b) {
        if (a.density != b.density)
            return a.density > b.density;
        return a.mipmap && !b.mipmap;
    });
    QStringList out;
    for (const Candidate &c : found)
        out << c.path;
    return out;
}

bool QVInspectorScan::isRasterImage(const QByteArray &bytes)
{
    return bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.startsWith("\xff\xd8\xff")
        || bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")
        || (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") || bytes.startsWith("BM");
}

QThreadPool *QVInspectorScan::threadPool()
{
    // Deliberately never deleted: the global pool's destructor would wait for a hung tool.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    return pool;
}

QString QVInspectorScan::zipBomb(const QVZipArchive &apk)
{
    for (const QString name : {QStringLiteral("AndroidManifest.xml"), QStringLiteral("resources.arsc")})
        if (const QVZipArchive::Entry *e = apk.find(name))
            if (QString why = QVZipArchive::implausibleRatio(*e); !why.isNull())
                return why;
    return QString();
}
