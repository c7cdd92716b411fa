// `apkdesk-cli inspect`: the inspector tab's scan, printed as text or one JSON object.
#include "cli/cli.h"

#include "catalogue/app_config.h"
#include "catalogue/output_file.h"
#include "catalogue/wrask_utils.h"
#include "inspector/inspector_scan.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Cli {

namespace {

const QString kJson = QStringLiteral("--json");
const QString kNoNotes = QStringLiteral("--no-permission-notes");
const QString kIconOut = QStringLiteral("--icon-out");

int failure(const QString &reason)
{
    err() << "apkdesk-cli: " << reason << '\n';
    err().flush();
    return 1;
}

// Text mode keeps one value per line: line feeds and backslashes are written escaped.
QString oneLine(QString value)
{
    return value.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n"));
}

QJsonObject json(const QVBadgingReport &report, bool notes)
{
    QJsonArray labels;
    for (const QVBadgingReport::Label &l : report.labels())
        labels.append(QJsonObject{{QStringLiteral("locale"), l.locale}, {QStringLiteral("label"), l.label}});
    QJsonArray icons;
    for (const QVBadgingReport::Icon &i : report.icons())
        icons.append(QJsonObject{{QStringLiteral("density"), i.density}, {QStringLiteral("path"), i.path}});
    QJsonArray permissions;
    for (const QString &name : report.permissions()) {
        QJsonObject p{{QStringLiteral("name"), name}};
        if (const QVApkPermission *note = QVBadgingReport::permissionNote(name, QVWraskUtils::permissionDic(), notes)) {
            p.insert(QStringLiteral("title"), note->title().isNull() ? QStringLiteral("") : note->title());
            p.insert(QStringLiteral("memo"), note->memo().isNull() ? QStringLiteral("") : note->memo());
        }
        permissions.append(p);
    }
    return {
        {QStringLiteral("packageName"), report.packageName()},
        {QStringLiteral("versionCode"), report.versionCode()},
        {QStringLiteral("versionName"), report.versionName()},
        {QStringLiteral("sdkVersion"), report.sdkVersion()},
        {QStringLiteral("targetSDK"), report.targetSDK()},
        {QStringLiteral("buildVersion"), report.buildVersion()},
        {QStringLiteral("activityName"), report.activityName()},
        {QStringLiteral("appName"), report.appName()},
        {QStringLiteral("labels"), labels},
        {QStringLiteral("icons"), icons},
        {QStringLiteral("selectedIcon"), report.selectedIcon().density.isNull() ? QStringLiteral("")
                                                                                : report.selectedIcon().density},
        {QStringLiteral("permissions"), permissions},
    };
}

void printText(const QVBadgingReport &report, bool notes)
{
    const QList<QPair<const char *, QString>> scalars{
        {"packageName", report.packageName()}, {"versionCode", report.versionCode()},
        {"versionName", report.versionName()}, {"sdkVersion", report.sdkVersion()},
        {"targetSDK", report.targetSDK()},     {"buildVersion", report.buildVersion()},
        {"activityName", report.activityName()}, {"appName", report.appName()},
    };
    for (const auto &[key, value] : scalars)
        out() << key << ": " << oneLine(value) << '\n';
    for (const QVBadgingReport::Label &l : report.labels())
        out() << "label[" << l.locale << "]: " << oneLine(l.label) << '\n';
    for (const QVBadgingReport::Icon &i : report.icons())
        out() << "icon[" << i.density << "]: " << oneLine(i.path) << '\n';
    out() << "selectedIcon: " << report.selectedIcon().density << '\n';
    for (const QString &name : report.permissions()) {
        out() << "permission: " << oneLine(name) << '\n';
        if (const QVApkPermission *note = QVBadgingReport::permissionNote(name, QVWraskUtils::permissionDic(), notes))
            out() << "    " << oneLine(note->title()) << "\n    (" << oneLine(note->memo()) << ")\n";
    }
}

} // namespace

int inspect(const QStringList &args)
{
    const Args parsed = parse(args, {kIconOut}, {kJson, kNoNotes});
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);
    if (parsed.positional.size() != 1)
        return usageError(QStringLiteral("inspect takes one APK"));
    const QString apk = QFileInfo(parsed.positional.constFirst()).absoluteFilePath();
    if (!QFileInfo(apk).isFile())
        return failure(QStringLiteral("no such file: %1").arg(parsed.positional.constFirst()));

    initCatalogue();
    const bool notes = !parsed.flags.contains(kNoNotes);
    QVAppConfig::setPermissionSwitch(notes);
    const QString command = QVInspectorScan::prepareCommand(apk);
    const QVInspectorScan::Result result = QVInspectorScan::run(command, apk);
    if (result.report.isEmpty()) {
        if (QVWraskUtils::toolPath(QVTool::Aapt).isNull())
            return failure(QStringLiteral("aapt is missing from the resource folder %1").arg(QVWraskUtils::resourceFolder()));
        return failure(QStringLiteral("no badging report for %1: it is not an APK").arg(parsed.positional.constFirst()));
    }

    if (parsed.flags.contains(kJson))
        out() << QJsonDocument(json(result.report, notes)).toJson(QJsonDocument::Indented);
    else
        printText(result.report, notes);
    out().flush();

    if (parsed.values.contains(kIconOut)) {
        const QString target = parsed.values.value(kIconOut);
        if (result.report.icons().isEmpty())
            return failure(QStringLiteral("the report names no icon; nothing written to %1").arg(target));
        if (!result.icon.problem.isEmpty() && result.icon.bytes.isEmpty())
            return failure(result.icon.problem);
        if (result.icon.bytes.isEmpty())
            return failure(QStringLiteral("the icon %1 could not be read from the APK").arg(result.icon.member));
        if (const QString error = QVOutputFile::write(target, result.icon.bytes); !error.isNull())
            return failure(QStringLiteral("cannot write %1: %2").arg(target, error));
    }
    return 0;
}

} // namespace Cli
