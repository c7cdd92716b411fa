#include "catalogue/unzip_names.h"

namespace {

bool isWildcard(QChar c)
{
    return c == u'[' || c == u'*' || c == u'?';
}

// unzip's own test: a wildcard not preceded by a backslash makes the path a pattern.
bool readsAsPattern(const QString &path)
{
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path.at(i) == u'\\' && i + 1 < path.size())
            ++i;
        else if (isWildcard(path.at(i)))
            return true;
    }
    return false;
}

} // namespace

QString QVUnzipNames::archive(const QString &path)
{
    if (path.isEmpty())
        return path;
    QString result = path.startsWith(u'-') ? QStringLiteral("./") + path : path;
    const qsizetype nameAt = result.lastIndexOf(u'/') + 1;
    const QStringView name = QStringView(result).mid(nameAt);
    const bool wild = name.contains(u'[') || name.contains(u'*') || name.contains(u'?');
    // A name without wildcards is opened as it stands unless the folder part makes the path a
    // pattern: only then do its backslashes escape.
    if (!wild && !(name.contains(u'\\') && readsAsPattern(result)))
        return result;
    QString escaped;
    escaped.reserve(name.size() * 2);
    for (QChar c : name) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (isWildcard(c))
            escaped += u'[' + QString(c) + u']';
        else
            escaped += c;
    }
    return result.left(nameAt) + escaped;
}
