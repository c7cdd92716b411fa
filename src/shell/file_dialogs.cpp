// The user-facing half of QVFileUtils: modal file dialogs and revealing a path in the
// desktop's file browser.
#include "catalogue/file_utils.h"

#include "shell/file_dialog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

QString QVFileUtils::openPathWithChooseType(qint64 chooseType, const QVTypeList &fileType)
{
    if (dialogHooks().open)
        return dialogHooks().open(chooseType, fileType);
    const auto dialog = QVFileDialog::forOpening(chooseType, fileType);
    if (dialog->exec() != QDialog::Accepted)
        return QString();
    return dialog->chosenPath();
}

QString QVFileUtils::savePathWithChooseType(bool flag, const QString &defaultName,
                                            const QVTypeList &fileType)
{
    if (dialogHooks().save)
        return dialogHooks().save(flag, defaultName, fileType);
    const auto dialog = QVFileDialog::forSaving(defaultName, fileType);
    if (dialog->exec() != QDialog::Accepted)
        return QString();
    return dialog->chosenPath();
}

void QVFileUtils::openFinderWithPath(const QString &path)
{
    if (path.isEmpty())
        return;
    if (dialogHooks().reveal) {
        dialogHooks().reveal(path);
        return;
    }
#ifdef Q_OS_MACOS
    QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), path});
#else
    // The freedesktop file-manager interface selects the item; without one, open the
    // containing folder. The answer is awaited without blocking the window: a file
    // manager that is slow to start may take seconds.
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    const QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{url.toString()} << QString();
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000),
                                                QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher *w) {
        if (w->isError())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        w->deleteLater();
    });
#endif
}
