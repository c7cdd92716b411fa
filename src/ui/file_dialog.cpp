#include "ui/file_dialog.h"

#include <QFileInfo>

namespace {

QStringList filtersFor(const QVTypeList &types)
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

QVFileDialog::QVFileDialog(QWidget *parent) : QFileDialog(parent) {}

QString QVFileDialog::chosenPath() const
{
    // A platform dialog may end without passing through accept() with a selection.
    if (m_chosen.isNull() && result() == QDialog::Accepted && !selectedFiles().isEmpty())
        return selectedFiles().constFirst();
    return m_chosen;
}

QString QVFileDialog::messageText()
{
    return tr("Choose the path to save");
}

std::unique_ptr<QVFileDialog> QVFileDialog::forOpening(qint64 chooseType, const QVTypeList &fileType,
                                                       const QString &startFolder)
{
    std::unique_ptr<QVFileDialog> dialog(new QVFileDialog);
    if (!startFolder.isEmpty())
        dialog->setDirectory(startFolder);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (chooseType == 2) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else if (chooseType == 1) {
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters(filtersFor(fileType));
    } else {
        // No platform dialog offers "a file or a folder" in one; Qt's own does with the
        // accept() below, which takes a folder instead of entering it.
        dialog->m_filesOrFolders = true;
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters(filtersFor(fileType));
        dialog->setLabelText(QFileDialog::Accept, tr("Choose"));
    }
    return dialog;
}

std::unique_ptr<QVFileDialog> QVFileDialog::forSaving(const QString &defaultName, const QVTypeList &fileType,
                                                      const QString &startFolder)
{
    const QString type = fileType && !fileType->isEmpty() ? fileType->constFirst() : QString();
    std::unique_ptr<QVFileDialog> dialog(new QVFileDialog);
    if (!startFolder.isEmpty())
        dialog->setDirectory(startFolder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setWindowTitle(messageText());
    dialog->setLabelText(QFileDialog::LookIn, messageText());
    dialog->setNameFilters(filtersFor(fileType));
    dialog->setDefaultSuffix(type);
    dialog->setOption(QFileDialog::ReadOnly, false); // folders may be created
    // "/" cannot stand in a file name; the proposed name shows it as "-".
    QString name = defaultName;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    // A name that already ends in the type (an icon's member path) does not get it twice.
    const bool typed = type.isEmpty() || name.endsWith(QLatin1Char('.') + type, Qt::CaseInsensitive);
    dialog->selectFile(typed ? name : name + QLatin1Char('.') + type);
    return dialog;
}

void QVFileDialog::accept()
{
    const QStringList selected = selectedFiles();
    if (m_filesOrFolders && selected.size() == 1 && QFileInfo(selected.constFirst()).isDir()) {
        m_chosen = selected.constFirst();
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
    if (result() == QDialog::Accepted && !selectedFiles().isEmpty())
        m_chosen = selectedFiles().constFirst();
}
