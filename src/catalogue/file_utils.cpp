/*
 * Path-text rules that disregard trailing slashes and do not treat a leading dot as an extension,
 * plus checks of a path against a type list and derivation of a target path from a source path. A
 * type list is a shared pointer that may be null. Within it, "/" stands for a folder, and an entry
 * "" makes targetPathWithSourcePath give an empty target. Each function taking a list tests it for
 * null before reading it. writeTextToFileWithFilePath stands apart: it writes text as UTF-8 over
 * the given file.
 */
#include "catalogue/file_utils.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString withoutTrailingSlashes(const QString &path)
{
    qsizetype end = path.size();
    // Stops at one character, so "/" and "///" both stay "/" instead of becoming empty; "a/b//"
    // becomes "a/b".
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.left(end);
}

// Index of the dot that starts the extension of the last component, or -1.
qsizetype extensionDot(const QString &trimmed)
{
    // Examples: "dir.x/file" has its dot before the slash, so no extension; "a/.apk" and "a/b."
    // give -1 as well.
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = trimmed.lastIndexOf(QLatin1Char('.'));
    // A dot that begins the component (".apk") does not start an extension.
    if (dot <= slash + 1 || dot == trimmed.size() - 1)
        return -1;
    return dot;
}

bool holds(const QVTypeList &list, const QString &type)
{
    return list && list->contains(type);
}

bool isExistingFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

} // namespace

QString QVFileUtils::pathExtension(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    const qsizetype dot = extensionDot(trimmed);
    // An empty string, never a null one, when there is no extension: "app.apk/" gives "apk",
    // "dir.x/file" gives "".
    return dot < 0 ? QStringLiteral("") : trimmed.mid(dot + 1);
}

QString QVFileUtils::pathWithoutExtension(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    const qsizetype dot = extensionDot(trimmed);
    return dot < 0 ? trimmed : trimmed.left(dot);
}

QString QVFileUtils::pathByAppendingExtension(const QString &path, const QString &ext)
{
    // The dot is added even for an empty ext: ("/w/app", "") gives "/w/app.".
    return withoutTrailingSlashes(path) + QLatin1Char('.') + ext;
}

qint64 QVFileUtils::fileTypeWithFileExts(const QVTypeList &fileExts)
{
    // A non-null list without "/" means files only. A list whose single entry is "/" means folders
    // only. A null list, or "/" alongside other entries, means both.
    if (fileExts && !fileExts->contains(QStringLiteral("/")))
        return 1;
    if (fileExts && fileExts->size() == 1)
        return 2;
    return 0;
}

bool QVFileUtils::isPath(const QString &path, const QVTypeList &matchType)
{
    // An existing folder needs a null or empty list, or one holding "/". Anything else is matched
    // by its extension text alone, so the file need not exist.
    if (isExistingFolder(path))
        return !matchType || matchType->isEmpty() || matchType->contains(QStringLiteral("/"));
    return matchType && !matchType->isEmpty() && matchType->contains(pathExtension(path));
}

QString QVFileUtils::targetPathWithSourcePath(const QString &sourcePath,
                                              const QVTypeList &targetOutType,
                                              const QString &fileTag)
{
    if (holds(targetOutType, QStringLiteral("")))
        return QStringLiteral("");
    // A null list, or one holding "/", derives a folder target below.
    const bool fileOutput = targetOutType && !targetOutType->contains(QStringLiteral("/"));
    const QString tag = QLatin1Char('-') + fileTag;
    if (fileOutput) {
        const QString first = targetOutType->isEmpty() ? QStringLiteral("") : targetOutType->first();
        // An existing folder keeps its own extension: proj.old -> proj.old-R.apk.
        const QString stem = isExistingFolder(sourcePath) ? withoutTrailingSlashes(sourcePath)
                                                          : pathWithoutExtension(sourcePath);
        // Example: source "/w/app.zip", list {"apk"}, tag "signed": stem "/w/app", result
        // "/w/app-signed.apk".
        return pathByAppendingExtension(stem + tag, first);
    }
    // Example: source "/w/app.apk", tag "src" gives "/w/app-src/"; the trailing "/" marks a
    // folder.
    return pathWithoutExtension(sourcePath) + tag + QLatin1Char('/');
}

bool QVFileUtils::writeTextToFileWithFilePath(const QString &path, const QString &content)
{
    if (path.isEmpty())
        return false;
    // In place, not atomically, overwriting what was there; UTF-8 so that nothing is lost.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = content.toUtf8();
    // Success needs every byte written and the flush to succeed; the file closes when QFile goes
    // out of scope.
    return file.write(bytes) == bytes.size() && file.flush();
}
