/*
 * Builds unzip command lines whose archive and member words unzip reads as literal names. Both
 * kinds of word go through bracketed, which wraps each pattern character in brackets. The archive
 * path is made absolute first, and only its file name is bracketed. readMember and listMembers
 * then shell-quote those words after the fixed options.
 */
#include "catalogue/unzip_command.h"

#include "catalogue/command.h"

#include <QFileInfo>

namespace {

// Example: "app[1].apk" becomes "app[[]1].apk", and with leadingDash the member "-x" becomes
// "[-]x". A `]` passes through unchanged, since outside a bracket it is no pattern character.
QString bracketed(QStringView name, bool leadingDash)
{
    QString out;
    out.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c == u'[' || c == u'*' || c == u'?' || (leadingDash && i == 0 && c == u'-'))
            out += u'[' + QString(c) + u']';
        else if (c == u'\\')
            out += QStringLiteral("[\\\\]"); // inside brackets, too, a backslash escapes
        else
            out += c;
    }
    return out;
}

} // namespace

QString QVUnzipCommand::archive(const QString &path)
{
    // An empty path is passed back unchanged, not turned into the current folder.
    if (path.isEmpty())
        return path;
    // Absolute, so that no path starts with `-`; the folders are taken as they are.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // An absolute path always holds a `/`, so slash + 1 splits the folders from the file name. For
    // example, "/tmp/a*.apk" becomes "/tmp/a[*].apk".
    const qsizetype slash = absolute.lastIndexOf(u'/');
    return absolute.left(slash + 1) + bracketed(QStringView(absolute).mid(slash + 1), false);
}

QString QVUnzipCommand::member(const QString &name)
{
    // Only members need the leading-dash rule, since archive() makes every archive path start with
    // `/`.
    return bracketed(name, true);
}

QString QVUnzipCommand::readMember(const QString &archivePath, const QString &memberName)
{
    return QStringLiteral("unzip -p ") + QVCommand::shellWord(archive(archivePath)) + QLatin1Char(' ')
        + QVCommand::shellWord(member(memberName));
}

QString QVUnzipCommand::listMembers(const QString &archivePath)
{
    return QStringLiteral("unzip -Z -s -T ") + QVCommand::shellWord(archive(archivePath));
}
