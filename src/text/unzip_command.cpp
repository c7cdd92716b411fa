#include "text/unzip_command.h"

#include "text/shell_word.h"

#include <QFileInfo>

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

// The archive made absolute, so that its name can never read as an option.
QString absoluteArchive(const QString &path)
{
    return path.isEmpty() ? path : QVUnzipCommand::archive(QFileInfo(path).absoluteFilePath());
}

} // namespace

QString QVUnzipCommand::archive(const QString &path)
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

QString QVUnzipCommand::member(const QString &name)
{
    QString out;
    out.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (isWildcard(c) || (i == 0 && c == u'-'))
            out += u'[' + QString(c) + u']';
        else if (c == u'\\')
            out += QStringLiteral("[\\\\]"); // inside brackets, too, a backslash escapes
        else
            out += c;
    }
    return out;
}

QString QVUnzipCommand::readMember(const QString &archivePath, const QString &memberName)
{
    return QStringLiteral("unzip -p ") + QVShellWord::quote(absoluteArchive(archivePath)) + QLatin1Char(' ')
        + QVShellWord::quote(member(memberName));
}

QString QVUnzipCommand::listMembers(const QString &archivePath)
{
    return QStringLiteral("unzip -Z -s -T ") + QVShellWord::quote(absoluteArchive(archivePath));
}
