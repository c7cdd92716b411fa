#include "catalogue/json_utils.h"
#include "catalogue/wrask_utils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMutex>

namespace {

// Read on first use, not at start-up: most commands never look a permission up. The first
// use may come from several batch workers at once, so the read happens under the lock and
// the table, once read, is never replaced while anyone may hold it (only a new set-up resets
// it, before any worker runs).
QMutex s_permissionMutex;
bool s_toolPathsReady = false;
std::optional<QVWraskUtils::PermissionTable> s_permissions;
QString s_permissionProblem;
bool s_permissionProblemSaid = false;

QString member(const QJsonObject &record, QLatin1StringView name)
{
    const QJsonValue value = record.value(name);
    if (value.isUndefined())
        return QString();
    const QString text = value.toVariant().toString();
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

const QVWraskUtils::PermissionTable *QVWraskUtils::permissionDic()
{
    const QMutexLocker lock(&s_permissionMutex);
    if (!s_toolPathsReady)
        return nullptr;
    if (!s_permissions) {
        s_permissionProblemSaid = false;
        s_permissions = readPermissionTable(toolPath(QVTool::Permission), &s_permissionProblem);
        if (toolPath(QVTool::Permission).isNull())
            s_permissionProblem = QStringLiteral("permission.cfg is missing from the resource folder %1")
                                      .arg(resourceFolder());
    }
    return &*s_permissions;
}

QString QVWraskUtils::takePermissionCatalogueProblem()
{
    const QMutexLocker lock(&s_permissionMutex);
    if (s_permissionProblemSaid || s_permissionProblem.isNull())
        return QString();
    s_permissionProblemSaid = true;
    return QStringLiteral("The permissions are not explained: ") + s_permissionProblem + QLatin1Char('.');
}

void QVWraskUtils::resetPermissionTable()
{
    const QMutexLocker lock(&s_permissionMutex);
    s_toolPathsReady = true;
    s_permissions.reset();
    s_permissionProblem.clear();
}

QVWraskUtils::PermissionTable QVWraskUtils::readPermissionTable(const QString &path, QString *problem)
{
    PermissionTable table;
    const auto fail = [&](const QString &why) {
        if (problem)
            *problem = QStringLiteral("%1 cannot be read: %2").arg(path, why);
        return table;
    };
    if (problem)
        *problem = QString();
    if (path.isEmpty())
        return table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    // Leniently: one stray byte shows as U+FFFD in its record instead of costing every record.
    const QByteArray bytes = file.readAll();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
    // Straight from the document: converting it to variants first costs more than the rest
    // of a short inspection.
    const QJsonValue list = doc.object().value(QLatin1StringView("PermissList"));
    if (!list.isArray())
        return fail(QStringLiteral("it has no \"PermissList\" array"));
    const QJsonArray records = list.toArray();
    table.reserve(records.size());
    for (const QJsonValue element : records) {
        // Elements that are not records, or name no permission, cannot be looked up: skip them.
        if (!element.isObject())
            continue;
        const QJsonObject record = element.toObject();
        const QString key = member(record, QLatin1StringView("Key"));
        if (key.isNull())
            continue;
        table.insert(key, QVApkPermission(key, member(record, QLatin1StringView("Title")),
                                          member(record, QLatin1StringView("Memo")),
                                          member(record, QLatin1StringView("Level"))));
    }
    return table;
}
