/*
 * Drives QVFileDialog's open and save dialogs offscreen. initTestCase puts a folder named project
 * and an empty file named app.apk in a temporary folder. typeAndAccept finds Qt's own name field
 * and button box by their object names. It types a name and clicks Open or Save, but only if that
 * button is enabled. The open rows check which names each choose type accepts. The save rows check
 * the proposed name: slashes turned into dashes and the type added only once.
 */
#include "ui/file_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// The real dialogs, shown offscreen and driven like a user: a name typed into the name
// field, then the accept button.
class TestFileDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void open_data();
    void open();
    void save_data();
    void save();

private:
    static void typeAndAccept(QVFileDialog *dialog, const QString &name);
    QTemporaryDir m_dir;
};

void TestFileDialog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("project")));
    QFile apk(m_dir.filePath(QStringLiteral("app.apk")));
    // The file stays empty; its existence is all the open rows need.
    QVERIFY(apk.open(QIODevice::WriteOnly));
}

void TestFileDialog::typeAndAccept(QVFileDialog *dialog, const QString &name)
{
    auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(nameField);
    // The save dialog fills in a proposed name, so the field is cleared before typing.
    nameField->clear();
    QTest::keyClicks(nameField, name);
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(buttons);
    // Which button to click depends on the dialog's accept mode: Save when saving, Open otherwise.
    QPushButton *accept = buttons->button(dialog->acceptMode() == QFileDialog::AcceptSave
                                              ? QDialogButtonBox::Save
                                              : QDialogButtonBox::Open);
    QVERIFY(accept);
    // A disabled button is what the user meets for a name of the wrong kind.
    if (accept->isEnabled())
        QTest::mouseClick(accept, Qt::LeftButton);
}

void TestFileDialog::open_data()
{
    QTest::addColumn<qint64>("chooseType");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("either: a file") << qint64(0) << "app.apk" << true;
    QTest::newRow("either: a folder") << qint64(0) << "project" << true;
    QTest::newRow("files only: a file") << qint64(1) << "app.apk" << true;
    // In files-only mode, a folder's name opens that folder instead of accepting it, so the dialog
    // stays open.
    QTest::newRow("files only: a folder is entered") << qint64(1) << "project" << false;
    QTest::newRow("folders only: a folder") << qint64(2) << "project" << true;
    QTest::newRow("folders only: a file") << qint64(2) << "app.apk" << false;
    // A name that does not exist in the folder is refused in any mode.
    QTest::newRow("either: nothing there") << qint64(0) << "missing.apk" << false;
}

void TestFileDialog::open()
{
    QFETCH(qint64, chooseType);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);

    const auto dialog = QVFileDialog::forOpening(chooseType, QStringList{QStringLiteral("apk"), QStringLiteral("/")});
    // Only one path can be chosen.
    QVERIFY(dialog->fileMode() != QFileDialog::ExistingFiles);
    // The folder is set before the dialog is shown, so typed names are resolved inside m_dir.
    dialog->setDirectory(m_dir.path());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    typeAndAccept(dialog.get(), typed);

    if (accepted) {
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(!dialog->isVisible());
        // Both sides go through cleanPath, so only the location is compared, not the way the path
        // is spelled.
        QCOMPARE(QDir::cleanPath(dialog->chosenPath()), m_dir.filePath(typed));
    } else {
        QVERIFY(dialog->isVisible());
        // A refused choice leaves chosenPath null, not just empty.
        QVERIFY(dialog->chosenPath().isNull());
    }
}

void TestFileDialog::save_data()
{
    QTest::addColumn<QString>("defaultName");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("chosen");

    // Each '/' in "Log-24/03/05-03/07" becomes '-', and ".txt" is added, giving
    // "Log-24-03-05-03-07.txt".
    QTest::newRow("proposed name, slashes shown as dashes")
        << "Log-24/03/05-03/07" << QString() << "Log-24-03-05-03-07.txt" << "Log-24-03-05-03-07.txt";
    // A typed name without a type gets ".txt", so "notes" becomes "notes.txt".
    QTest::newRow("typed name gets the type") << "Log-24/03/05-03/07" << "notes" << "Log-24-03-05-03-07.txt"
                                             << "notes.txt";
    // Save Icon proposes the member path, which already ends in the type.
    QTest::newRow("name ending in the type gets it once")
        << "res/raw-v4/readme.txt" << QString() << "res-raw-v4-readme.txt" << "res-raw-v4-readme.txt";
}

void TestFileDialog::save()
{
    QFETCH(QString, defaultName);
    QFETCH(QString, typed);
    QFETCH(QString, proposed);
    QFETCH(QString, chosen);

    const auto dialog = QVFileDialog::forSaving(defaultName, QStringList{QStringLiteral("txt")});
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Choose the path to save"));
    // The dialog must not be read-only, or the new-folder button checked below would be missing or
    // disabled.
    QVERIFY(!dialog->testOption(QFileDialog::ReadOnly));
    dialog->setDirectory(m_dir.path());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(nameField);
    QCOMPARE(nameField->text(), proposed);
    // The folder-creation button of Qt's dialog is there and usable.
    auto *newFolder = dialog->findChild<QWidget *>(QStringLiteral("newFolderButton"));
    QVERIFY(newFolder && newFolder->isEnabled());

    // A null typed value means the proposed name is accepted as it is.
    typeAndAccept(dialog.get(), typed.isNull() ? proposed : typed);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(QDir::cleanPath(dialog->chosenPath()), m_dir.filePath(chosen));
}

QTEST_MAIN(TestFileDialog)
#include "tst_file_dialog.moc"
