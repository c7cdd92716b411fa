// The user-facing half of QVFileUtils: modal file dialogs and revealing a path in the
// desktop's file browser.
#include "catalogue/file_utils.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

QStringList nameFilters(const QVTypeList &types)
{
    QStringList patterns;
    if (types) {
        for (const QString &t : *types) {
            if (!t.isEmpty() && t != u"/")
                patterns << QStringLiteral("*.") + t;
        }
    }
    QStringList filters;
    if (!patterns.isEmpty())
        filters << QFileDialog::tr("Accepted files (%1)").arg(patterns.join(QLatin1Char(' ')));
    filters << QFileDialog::tr("All files (*)");
    return filters;
}

} // namespace

QString QVFileUtils::openPathWithChooseType(qint64 chooseType, const QVTypeList &fileType)
{
    if (dialogHooks().open)
        return dialogHooks().open(chooseType, fileType);

    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (chooseType == 2) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else if (chooseType == 1) {
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(nameFilters(fileType));
    } else {
        // Files and folders in one dialog: Qt's own dialog accepts a folder as the
        // selection when the file mode is AnyFile and the typed name is a folder.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(nameFilters(fileType));
        dialog.setLabelText(QFileDialog::Accept, QFileDialog::tr("Choose"));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

QString QVFileUtils::savePathWithChooseType(bool flag, const QString &defaultName,
                                            const QVTypeList &fileType)
{
    if (dialogHooks().save)
        return dialogHooks().save(flag, defaultName, fileType);

    const QString type = fileType && !fileType->isEmpty() ? fileType->constFirst() : QString();
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setWindowTitle(QFileDialog::tr("Choose the path to save"));
    dialog.setLabelText(QFileDialog::LookIn, QFileDialog::tr("Choose the path to save"));
    dialog.setNameFilters(nameFilters(fileType));
    dialog.setDefaultSuffix(type);
    // "/" cannot stand in a file name; the proposed name shows it as "-".
    QString name = defaultName;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    dialog.selectFile(type.isEmpty() ? name : name + QLatin1Char('.') + type);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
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
    // containing folder.
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{url.toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QFileInfo info(path);
        const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
#endif
}
