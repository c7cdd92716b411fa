#pragma once

#include <QString>
#include <QVariant>

class QVJsonUtils
{
public:
    // The top-level object or array as QVariantMap / QVariantList; an invalid QVariant
    // for an absent text, invalid JSON or a scalar at the top level.
    static QVariant jsonParse(const QString &text);
};
