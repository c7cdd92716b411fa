#include "catalogue/json_utils.h"
#include "catalogue/wrask_utils.h"

#include <QFile>
#include <QStringDecoder>

namespace {

std::optional<QVWraskUtils::PermissionTable> s_permissions;

QString member(const QVariantMap &record, const QString &name)
{
    const auto it = record.constFind(name);
    if (it == record.cend())
        return QString();
    const QString text = it->toString();
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

const QVWraskUtils::PermissionTable *QVWraskUtils::permissionDic()
{
    return s_permissions ? &*s_permissions : nullptr;
}

void QVWraskUtils::installPermissionTable(PermissionTable table)
{
    s_permissions = std::move(table);
}

QVWraskUtils::PermissionTable QVWraskUtils::readPermissionTable(const QString &path)
{
    PermissionTable table;
    if (path.isEmpty())
        return table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return table;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return table;

    const QVariant list = QVJsonUtils::jsonParse(text).toMap().value(QStringLiteral("PermissList"));
    if (list.typeId() != QMetaType::QVariantList)
        return table;
    const QVariantList records = list.toList();
    table.reserve(records.size());
    for (const QVariant &element : records) {
        // Elements that are not records, or name no permission, cannot be looked up: skip them.
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap record = element.toMap();
        const QString key = member(record, QStringLiteral("Key"));
        if (key.isNull())
            continue;
        table.insert(key, QVApkPermission(key, member(record, QStringLiteral("Title")),
                                          member(record, QStringLiteral("Memo")),
                                          member(record, QStringLiteral("Level"))));
    }
    return table;
}
