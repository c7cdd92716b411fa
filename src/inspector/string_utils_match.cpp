// The matcher behind the badging parser; lives with its only user.
#include "unicode/string_utils.h"

#include <QRegularExpression>

// Matching ignores case; a null text, an invalid pattern or one without capture groups gives an
// empty list, while an empty non-null text is still matched.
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
        // Every match adds all of its groups, with unmatched groups as empty strings: "(\w)=(\d)"
        // on "a=1 B=2" gives a, 1, B, 2.
        for (int g = 1; g <= groups; ++g)
            list << m.captured(g);
    }
    return list;
}

bool QVStringUtils::isEmpty(const QString &text)
{
    return text.isEmpty();
}
