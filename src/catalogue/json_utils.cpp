/*
 * Turns JSON text into Qt's variant types, giving an invalid QVariant when the text is null, fails
 * to parse, or holds a scalar at its top level.
 */
#include "catalogue/json_utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

QVariant QVJsonUtils::jsonParse(const QString &text)
{
    // An empty but non-null text does not stop here; it fails to parse below and also yields an
    // invalid QVariant.
    if (text.isNull())
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return {};
    if (doc.isObject())
        return doc.object().toVariantMap();
    if (doc.isArray())
        return doc.array().toVariantList();
    return {};
}
