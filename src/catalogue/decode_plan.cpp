/*
 * Decides, before a Decode APK run, whether apktool decodes the resources or keeps them, by
 * opening the APK as a zip and parsing its resources.arsc in-process. It also names the hidden
 * staging folder a decode writes beside its target. forApk fills the plan's only state,
 * m_resources, which note() turns into the log line. stagingFolder and removeStaging are static
 * and share only the naming rule, so removeStaging always looks at the folder stagingFolder names.
 */
#include "catalogue/decode_plan.h"

#include "apk/resource_table.h"
#include "apk/zip_archive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Resource tables of real apps reach tens of megabytes; nothing near this.
constexpr qint64 kMaxTable = 512ll * 1024 * 1024;

// Translates under the context "QVDecodePlan", the class these texts belong to.
QString tr(const char *text)
{
    return QCoreApplication::translate("QVDecodePlan", text);
}

} // namespace

QVDecodePlan QVDecodePlan::forApk(const QString &apkPath, bool codeOnlyChosen)
{
    QVDecodePlan plan;
    QVZipArchive zip;
    if (!zip.open(apkPath))
        return plan;
    // A missing table wins over the user's choice: NoTable is set whether or not codeOnlyChosen is
    // true.
    const QVZipArchive::Entry *table = zip.find(QStringLiteral("resources.arsc"));
    if (!table) {
        plan.m_resources = Resources::NoTable;
        return plan;
    }
    // The read is capped at kMaxTable; a null result skips the empty-table test below.
    const QByteArray data = zip.read(*table, kMaxTable);
    QVResourceTable parsed;
    // A table counts as empty only when it parses and holds zero packages; a failed parse falls
    // through to Decoded or CodeOnly, so apktool meets it and reports it.
    if (!data.isNull() && parsed.parse(data) && parsed.packageCount() == 0) {
        plan.m_resources = Resources::EmptyTable;
        return plan;
    }
    if (codeOnlyChosen)
        plan.m_resources = Resources::CodeOnly;
    return plan;
}

QString QVDecodePlan::note() const
{
    switch (m_resources) {
    case Resources::Decoded:
        return QString();
    case Resources::NoTable:
        return tr("APK Desk: this APK has no resource table of its own (no resources.arsc): decoding its code "
                  "only, with the resources kept as they are (apktool -r); Build APK and Finish APK take the "
                  "result.\n");
    case Resources::EmptyTable:
        return tr("APK Desk: this APK's resources.arsc holds no package: decoding its code only, with the "
                  "resources kept as they are (apktool -r); Build APK and Finish APK take the result.\n");
    case Resources::CodeOnly:
        return tr("APK Desk: decoding the code only, as chosen: the resources are kept as they are "
                  "(apktool -r), and only the smali code can be edited.\n");
    }
    // Reached only for a value outside the enum.
    return QString();
}

QString QVDecodePlan::stagingFolder(const QString &target)
{
    // Trailing slashes go before the name is split: "out/app/" with working folder "/w" gives
    // "/w/out/app", so the staging folder is "/w/out/.app.apkdesk-decoding".
    const QFileInfo info(QDir::cleanPath(QDir().absoluteFilePath(target)));
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".apkdesk-decoding");
}

bool QVDecodePlan::removeStaging(const QString &target)
{
    const QString staging = stagingFolder(target);
    const QFileInfo info(staging);
    // QFileInfo::exists follows links, so a dangling link reads as absent; isSymLink keeps it from
    // passing as "nothing left".
    if (!info.exists() && !info.isSymLink())
        return true;
    // Ours by its name; a link there is removed, never followed.
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(staging);
    return QDir(staging).removeRecursively();
}
