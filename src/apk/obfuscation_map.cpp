/*
 * Reads a mapping text line by line into a hash from each renamed class to its original name and
 * its members' renamed-to-original names, then answers lookups from that hash. Each call to parse
 * clears the previous map and error, so lookups reflect only the last text parsed. An unindented
 * line opens a class, and the indented lines after it become that class's members until the next
 * unindented line. Lookups that find nothing give back the name they were asked about.
 */
#include "apk/obfuscation_map.h"

#include <QRegularExpression>

bool QVObfuscationMap::parse(const QByteArray &text)
{
    m_classes.clear();
    m_error.clear();
    // The size check runs before any line is matched, so an oversized text costs no regex work and
    // leaves the map empty.
    if (text.size() > kMaxSize) {
        m_error = QStringLiteral("a mapping file of %1 bytes is larger than any app's").arg(text.size());
        return false;
    }
    // "com.example.Foo -> a.b:", then its members indented:
    // "    int count -> a", "    1:5:void run(java.lang.String):10:14 -> b".
    static const QRegularExpression classLine(QStringLiteral("^([^\\s#][^\\s]*) -> ([^\\s]+):$"));
    // Capture 1 is the name after the type, without any argument list or line numbers; capture 2
    // is the renamed name. For "    1:5:void run(java.lang.String):10:14 -> b" they are "run" and
    // "b".
    static const QRegularExpression memberLine(
        QStringLiteral("^\\s+(?:\\d+:\\d+:)?[^\\s]+ ([^\\s(]+)(?:\\([^)]*\\))?(?::\\d+(?::\\d+)?)? -> ([^\\s]+)$"));
    Class *current = nullptr;
    // Offset of the next line to read; each pass moves it just past the line's newline, and the
    // last line may end at the end of the text without one.
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QString line = QString::fromUtf8(text.constData() + start, end - start);
        start = end + 1;
        // Lines ending in CRLF are read the same as lines ending in LF.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (!line.at(0).isSpace()) {
            const QRegularExpressionMatch m = classLine.match(line);
            // operator[] creates the class on first sight and reuses it when the same renamed name
            // appears again, so the later original name replaces the earlier one while members
            // collected so far stay. An unindented line that fails the pattern clears current, so
            // the member lines under it are dropped.
            current = m.hasMatch() ? &m_classes[m.captured(2)] : nullptr;
            if (current)
                current->original = m.captured(1);
            continue;
        }
        if (!current)
            continue;
        const QRegularExpressionMatch m = memberLine.match(line);
        if (!m.hasMatch())
            continue;
        // The original name may be qualified when a member moved in from another class.
        const QString original = m.captured(1).section(u'.', -1);
        // Only the first line for a renamed member is kept; later lines never overwrite it.
        if (!current->members.contains(m.captured(2)))
            current->members.insert(m.captured(2), original);
    }
    if (m_classes.isEmpty()) {
        m_error = QStringLiteral("no class is mapped in it: not an R8 or ProGuard mapping file");
        return false;
    }
    return true;
}

QString QVObfuscationMap::originalClass(const QString &renamed) const
{
    const auto it = m_classes.constFind(renamed);
    return it == m_classes.constEnd() ? renamed : it->original;
}

QString QVObfuscationMap::originalMember(const QString &renamedClass, const QString &renamedMember) const
{
    const auto it = m_classes.constFind(renamedClass);
    // The member lookup falls back to the renamed name too, both when the class is unknown and
    // when the member is.
    return it == m_classes.constEnd() ? renamedMember : it->members.value(renamedMember, renamedMember);
}
