// QVStringUtils beside its escape codec (unicode_codec.cpp): counting and matching.
#include "text/string_utils.h"

#include <QRegularExpression>

QStringList QVStringUtils::matchString(const QString &text, const QString &pattern)
{
    QStringList list;
    if (text.isNull())
        return list;
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid())
        return list;
    const int groups = re.captureCount();
    if (groups <= 0)
        return list;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        for (int g = 1; g <= groups; ++g)
            list << m.captured(g);
    }
    return list;
}

bool QVStringUtils::isEmpty(const QString &text)
{
    return text.isEmpty();
}

qsizetype QVStringUtils::characterCount(QStringView text)
{
    qsizetype count = text.size();
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate()) {
            --count;
            ++i;
        }
    }
    return count;
}
