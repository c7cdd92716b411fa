#pragma once

#include "catalogue/radio_func.h"

#include <QFileDialog>

#include <memory>

// The open and save dialogs behind QVFileUiUtils, set up for one choose type or one export.
// Qt's own widgets are used where the platform's dialog cannot do what is asked: a
// single dialog in which either a file or a folder may be chosen.
class QVFileDialog : public QFileDialog
{
    Q_OBJECT
public:
    // Choose type 1 files only, 2 folders only, anything else either; one item.
    // Both open in startFolder when one is given.
    static std::unique_ptr<QVFileDialog> forOpening(qint64 chooseType, const QVTypeList &fileType,
                                                    const QString &startFolder = QString());
    // Pre-filled with the default name, "." and the first type (unless the name already ends
    // in it); "/" in the name shows as "-".
    static std::unique_ptr<QVFileDialog> forSaving(const QString &defaultName, const QVTypeList &fileType,
                                                   const QString &startFolder = QString());

    // The accepted path; null until the dialog has been accepted.
    QString chosenPath() const;

    static QString messageText();

public slots:
    void accept() override;

private:
    explicit QVFileDialog(QWidget *parent = nullptr);

    bool m_filesOrFolders = false;
    QString m_chosen;
};
