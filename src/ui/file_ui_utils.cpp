/*
 * Runs the open and save dialogs, either plain or started in a folder chosen from a nearby path,
 * the folder last remembered for a place, or home, and records the chosen folder afterwards; it
 * also reveals a path in the desktop file browser. A single file-scope DialogHooks value, set only
 * through setDialogHooksForTesting, is checked before each dialog or reveal, and a set function
 * replaces the real step entirely. The two-argument open and save pass no start folder and
 * remember nothing.
 */
#include "ui/file_ui_utils.h"

#include "ui/app_settings.h"
#include "ui/file_dialog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

QString openIn(qint64 chooseType, const QVTypeList &fileType, const QString &startFolder)
{
    // A hook gets no start folder; in the place-aware overload its answer still goes through
    // remember.
    if (QVFileUiUtils::dialogHooks().open)
        return QVFileUiUtils::dialogHooks().open(chooseType, fileType);
    const auto dialog = QVFileDialog::forOpening(chooseType, fileType, startFolder);
    // A rejected or closed dialog yields a null QString, which callers read as cancelled.
    if (dialog->exec() != QDialog::Accepted)
        return QString();
    return dialog->chosenPath();
}

QString saveIn(bool flag, const QString &defaultName, const QVTypeList &fileType, const QString &startFolder)
{
    if (QVFileUiUtils::dialogHooks().save)
        return QVFileUiUtils::dialogHooks().save(flag, defaultName, fileType);
    const auto dialog = QVFileDialog::forSaving(defaultName, fileType, startFolder);
    if (dialog->exec() != QDialog::Accepted)
        return QString();
    return dialog->chosenPath();
}

// The folder that holds path (a folder's parent, too), when it exists.
QString existingFolderOf(const QString &path)
{
    // Blank or relative paths give a null result instead of being resolved against the working
    // directory.
    if (path.trimmed().isEmpty() || !QDir::isAbsolutePath(path))
        return QString();
    QString trimmed = QDir::cleanPath(path);
    const QFileInfo info(trimmed);
    if (!info.exists())
        return QString();
    // absolutePath is the parent even for a folder: /a/b/c gives /a/b whether c is a file or a
    // folder, and cleanPath has already dropped any trailing slash.
    const QString folder = info.absolutePath();
    return QFileInfo(folder).isDir() ? folder : QString();
}

void remember(const QString &place, const QString &chosen)
{
    // The chosen path must exist for anything to be stored, so a cancelled, null choice leaves the
    // setting untouched.
    const QString folder = existingFolderOf(chosen);
    if (!place.isEmpty() && !folder.isEmpty())
        QVAppSettings::setLastFolder(place, folder);
}

QVFileUiUtils::DialogHooks s_hooks;

} // namespace

void QVFileUiUtils::setDialogHooksForTesting(DialogHooks hooks)
{
    s_hooks = std::move(hooks);
}

const QVFileUiUtils::DialogHooks &QVFileUiUtils::dialogHooks()
{
    return s_hooks;
}

QString QVFileUiUtils::openPathWithChooseType(qint64 chooseType, const QVTypeList &fileType)
{
    return openIn(chooseType, fileType, QString());
}

QString QVFileUiUtils::savePathWithChooseType(bool flag, const QString &defaultName,
                                            const QVTypeList &fileType)
{
    return saveIn(flag, defaultName, fileType, QString());
}

QString QVFileUiUtils::dialogStartFolder(const QString &place, const QString &nearPath)
{
    const QString near = existingFolderOf(nearPath);
    if (!near.isEmpty())
        return near;
    // A remembered folder is used only while it is still an absolute path to an existing folder;
    // otherwise home is the last resort.
    const QString last = QVAppSettings::lastFolder(place);
    if (!last.isEmpty() && QDir::isAbsolutePath(last) && QFileInfo(last).isDir())
        return last;
    return QDir::homePath();
}

QString QVFileUiUtils::openPathWithChooseType(qint64 chooseType, const QVTypeList &fileType,
                                            const QString &place, const QString &nearPath)
{
    const QString chosen = openIn(chooseType, fileType, dialogStartFolder(place, nearPath));
    remember(place, chosen);
    return chosen;
}

QString QVFileUiUtils::savePathWithChooseType(bool flag, const QString &defaultName, const QVTypeList &fileType,
                                            const QString &place, const QString &nearPath)
{
    const QString chosen = saveIn(flag, defaultName, fileType, dialogStartFolder(place, nearPath));
    // Not through remember: existingFolderOf would refuse a path that has not been written yet.
    if (!chosen.isEmpty() && !place.isEmpty()) {
        // The file itself may not exist yet (or the write may fail); its folder does.
        const QString folder = QFileInfo(chosen).absolutePath();
        if (QFileInfo(folder).isDir())
            QVAppSettings::setLastFolder(place, folder);
    }
    return chosen;
}

void QVFileUiUtils::openFinderWithPath(const QString &path, std::function<void(const QString &problem)> failed)
{
    if (path.isEmpty())
        return;
    if (dialogHooks().reveal) {
        // A null answer from the hook means shown; any other string goes to failed when one was
        // given.
        if (const QString problem = dialogHooks().reveal(path); !problem.isNull() && failed)
            failed(problem);
        return;
    }
#ifdef Q_OS_MACOS
    // open -R reveals the item; the process is detached and its outcome is not checked, so failed
    // is never called on this branch.
    QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), path});
#else
    // The freedesktop file-manager interface selects the item; without one, open the
    // containing folder. The answer is awaited without blocking the window: a file
    // manager that is slow to start may take seconds.
    const QFileInfo info(path);
    // The fallback opens a folder itself, or a file's parent folder.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    const QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, here left empty.
    call << QStringList{url.toString()} << QString();
    // The call times out after 3000 ms; parenting the watcher to the application keeps it alive
    // after this function returns, and it deletes itself once finished.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000),
                                                QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [path, folder, failed = std::move(failed)](QDBusPendingCallWatcher *w) {
                         // The folder is opened directly only when the file manager call fails,
                         // and failed runs only if that also fails and a callback was given.
                         if (w->isError() && !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)) && failed)
                             failed(QCoreApplication::translate("QVFileUiUtils",
                                                                "No file manager to show %1: open %2 yourself")
                                        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(folder)));
                         w->deleteLater();
                     });
#endif
}
