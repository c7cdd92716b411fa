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
    // A pattern without capture groups gives an empty list even when it matches, since only groups
    // 1..n are collected.
    const int groups = re.captureCount();
    if (groups <= 0)
        return list;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Each match adds one entry per group, with a null text for an unmatched group, so the
        // list length is a multiple of groups.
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
    // A high surrogate directly followed by a low one takes one off the count and skips its
    // partner, while an unpaired surrogate counts as one. Example: "a" plus U+1F600 is three units
    // and gives 2.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate()) {
            --count;
            ++i;
        }
    }
    return count;
}

bool QVStringUtils::actsOnTerminal(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString QVStringUtils::oneLine(const QString &value)
{
    QString shown;
    shown.reserve(value.size());
    for (QChar c : value) {
        if (c == u'\\')
            shown += QStringLiteral("\\\\");
        else if (c == u'\n')
            shown += QStringLiteral("\\n");
        else if (actsOnTerminal(c.unicode()))
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString QVStringUtils::terminalSafe(QStringView text)
{
    // A carriage return is kept only right before a line feed; a lone one is escaped.
    const auto kept = [&text](qsizetype i) {
        const char16_t c = text.at(i).unicode();
        return !actsOnTerminal(c) || c == u'\n' || c == u'\t'
               || (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n');
    };
    qsizetype i = 0;
    // Scanning up to the first character to escape lets text with nothing to escape return as one
    // copy.
    while (i < text.size() && kept(i))
        ++i;
    if (i == text.size())
        return text.toString();
    QString shown = text.first(i).toString();
    for (; i < text.size(); ++i) {
        if (kept(i))
            shown += text.at(i);
        else
            shown += QStringLiteral("\\u%1").arg(text.at(i).unicode(), 4, 16, QLatin1Char('0'));
    }
    return shown;
}
