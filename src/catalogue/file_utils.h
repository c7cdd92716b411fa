#pragma once

#include "catalogue/radio_func.h"

#include <QString>

// Path rules that tie paths to type lists, and writing an export. The dialogs and the file
// browser are QVFileUiUtils, in the widgets library.
class QVFileUtils
{
public:
    // 0 files and folders, 1 files only, 2 folders only.
    static qint64 fileTypeWithFileExts(const QVTypeList &fileExts);
    static bool isPath(const QString &path, const QVTypeList &matchType);
    static QString targetPathWithSourcePath(const QString &sourcePath,
                                            const QVTypeList &targetOutType,
                                            const QString &fileTag);

    // Path-text helpers with the platform's rules (trailing "/" disregarded).
    static QString pathExtension(const QString &path);
    static QString pathWithoutExtension(const QString &path);
    static QString pathByAppendingExtension(const QString &path, const QString &ext);

    // Writes the text as UTF-8, in place; false when the file cannot be written.
    static bool writeTextToFileWithFilePath(const QString &path, const QString &content);
};
