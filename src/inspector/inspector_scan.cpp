#include "inspector/inspector_scan.h"

#include "catalogue/command.h"
#include "catalogue/radio_func.h"
#include "catalogue/wrask_utils.h"
#include "process/task_utils.h"

#include <QFileInfo>
#include <QThreadPool>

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

} // namespace

QString QVInspectorScan::prepareCommand(const QString &apkPath)
{
    const std::shared_ptr<QVRadioFunc> func = QVWraskUtils::radioFuncWithKey(QStringLiteral("func50"));
    if (!func || !func->funcCmd())
        return QString();
    const std::shared_ptr<QVCommand> cmd = func->funcCmd();
    cmd->setInPath(apkPath);
    return cmd->execCommandWithTool(QVWraskUtils::toolCommandWithToolName(cmd->toolName()));
}

QVInspectorScan::Result QVInspectorScan::run(const QString &commandLine, const QString &apkPath)
{
    Result result;
    result.apkPath = apkPath;
    if (commandLine.isEmpty())
        return result;
    result.report = QVBadgingReport::parse(QVTaskUtils::runTaskInBackGroundWithCmd(commandLine));
    const QVBadgingReport::Icon selected = result.report.selectedIcon();
    if (!selected.path.isEmpty())
        result.icon = readIcon(apkPath, selected.path);
    return result;
}

QVInspectorScan::Icon QVInspectorScan::readIcon(const QString &apkPath, const QString &member)
{
    // A member named like a raster is read first; an XML drawable goes straight to the
    // listing, and its own bytes are read only when nothing can stand in for it.
    const bool rasterName = kRasterTypes.contains(QFileInfo(member).suffix().toLower());
    if (rasterName) {
        const QByteArray bytes = QVTaskUtils::dataOfFile(member, apkPath);
        if (isRasterImage(bytes) || bytes.isEmpty())
            return Icon{member, bytes, isRasterImage(bytes)};
    }

    const QString listing = QVTaskUtils::runTaskInBackGroundWithCmd(
        QStringLiteral("unzip -Z1 ") + QVCommand::shellWord(apkPath));
    for (const QString &candidate : rasterCandidates(listing.split(u'\n', Qt::SkipEmptyParts), member)) {
        const QByteArray bytes = QVTaskUtils::dataOfFile(candidate, apkPath);
        if (isRasterImage(bytes))
            return Icon{candidate, bytes, true};
    }
    return Icon{member, QVTaskUtils::dataOfFile(member, apkPath), false};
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
