#pragma once

#include "catalogue/radio_func.h"

#include <QString>

#include <functional>

// Path rules that tie paths to type lists; the user-facing file operations (dialogs,
// file browser, writing an export) are declared here too and defined where they live.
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

    // Dialogs and the file browser; defined in the widgets library. Null when cancelled.
    static QString openPathWithChooseType(qint64 chooseType, const QVTypeList &fileType);
    static QString savePathWithChooseType(bool flag, const QString &defaultName,
                                          const QVTypeList &fileType);
    static void openFinderWithPath(const QString &path);

    // The same dialogs, opened in the folder of nearPath (the current source, say) when
    // it exists, else in the folder last chosen from this place ("source", "export",
    // "icon", "apk"), else in the home folder. The chosen path's folder is remembered for
    // the place.
    static QString openPathWithChooseType(qint64 chooseType, const QVTypeList &fileType,
                                          const QString &place, const QString &nearPath);
    static QString savePathWithChooseType(bool flag, const QString &defaultName,
                                          const QVTypeList &fileType, const QString &place,
                                          const QString &nearPath);
    static QString dialogStartFolder(const QString &place, const QString &nearPath);

    // Test seam: replaces the modal dialogs and the file browser so tests never block.
    struct DialogHooks
    {
        std::function<QString(qint64 chooseType, const QVTypeList &fileType)> open;
        std::function<QString(bool flag, const QString &defaultName, const QVTypeList &fileType)> save;
        std::function<void(const QString &path)> reveal;
    };
    static void setDialogHooksForTesting(DialogHooks hooks);
    static const DialogHooks &dialogHooks();
};
