#pragma once

#include "catalogue/radio_func.h"

#include <QString>

#include <functional>

// The user-facing file operations: modal open and save dialogs and revealing a path in the
// desktop's file browser. The path rules they go with (QVFileUtils) are QtCore only; these
// need the widgets library.
class QVFileUiUtils
{
public:
    // Null when cancelled.
    static QString openPathWithChooseType(qint64 chooseType, const QVTypeList &fileType);
    static QString savePathWithChooseType(bool flag, const QString &defaultName,
                                          const QVTypeList &fileType);
    // Without a file manager to ask and no program to open the folder with, failed gets a
    // sentence saying so (later: the file manager is asked without waiting for it).
    static void openFinderWithPath(const QString &path, std::function<void(const QString &problem)> failed = {});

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
        // Null when shown, else why not.
        std::function<QString(const QString &path)> reveal;
    };
    static void setDialogHooksForTesting(DialogHooks hooks);
    static const DialogHooks &dialogHooks();
};
