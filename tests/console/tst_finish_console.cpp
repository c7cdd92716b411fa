/*
 * Drives Finish APK through the console offscreen with real tools, the way a user would. Each test
 * starts in init with fresh settings and a new MainWindow, and cleanup stops any running task and
 * destroys the window; files in m_dir persist across tests. runFinish is the central step: it
 * answers the signing key panel's password dialog through the dialogOpened signal, clicks Run and
 * returns the success flag of finishChainEnded. initTestCase redirects TMPDIR to a private folder
 * and makes a PKCS#12 keystore protected by kPassword. assertNotStored then searches the settings,
 * app data and temporary folders for that text. m_sawRefusedNote is written only when a dialog
 * opens, so its value carries across runs that ask nothing.
 */
#include "common/fresh_settings.h"
#include "common/test_support.h"

#include "catalogue/catalogue_setup.h"
#include "catalogue/wrask_utils.h"
#include "console/diagnosis_panel.h"
#include "console/log_view.h"
#include "console/signing_key_panel.h"
#include "console/view_controller.h"
#include "process/task_utils.h"
#include "shell/main_window.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>

#include <memory>

// Finish APK driven through the console as a user would, offscreen, with the real tools:
// the signing key choice, the password dialog (found through the panel's dialogOpened
// seam and typed into), New key…, and what the status line and the log say.
class TestFinishConsole : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void finishWithTestKeyThenZipalignRefuses();
    void keystorePasswordIsAskedOnceAndAgainAfterARefusal();
    void cancelledPasswordDialogRunsNothing();
    void newKeyMakesAKeystoreToSignWith();
    void stopEndsTheChainAndLeavesNothing();
    void panelRemembersItsChoicesButNoPassword();
    void pageSizeReachesTheChain();

private:
    // Returns the function button whose identifier equals key, or nullptr.
    QAbstractButton *choice(const QString &key) const;
    QPushButton *button(const char *name) const { return m_console->findChild<QPushButton *>(QLatin1StringView(name)); }
    QString status() const { return m_console->findChild<QLabel *>(QStringLiteral("statusLine"))->text(); }
    QString logText() const { return m_console->cmdLogArea()->text(); }
    // A new window on the settings as they stand, as a new start of the application.
    void openWindow();
    void chooseFinish(const QString &source);
    // Clicks Run; when a password dialog opens, types the password (none: cancels).
    bool runFinish(const QByteArray &password, bool *askedForPassword = nullptr, bool cancel = false);
    // True only when apksigner exits 0 and reports both the v2 and v3 schemes as true; v1 is not
    // checked here.
    static bool verifies(const QString &apk);
    // No file of the settings location or the temporary folder holds the text.
    void assertNotStored(const QByteArray &secret);

    // Holds the apps folder, the keystores and the private temporary folder.
    QTemporaryDir m_dir;
    // A copy of the hello.apk fixture in a folder whose name contains a space.
    QString m_apk;
    QString m_keystore;
    // Whether the last password dialog to open held the passwordRefusedNote label.
    bool m_sawRefusedNote = false;
    std::unique_ptr<MainWindow> m_window;
    ViewController *m_console = nullptr;
};

namespace {
// Password of m_keystore, and of the keystore made in the New key test.
const QByteArray kPassword = "Console-s3cret";
}

void TestFinishConsole::initTestCase()
{
    // Qt's test mode sends writable standard locations to test-specific folders, which
    // assertNotStored later searches.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // Temporary files of the application and its tools go to a folder of this test's own,
    // so the search for a leaked password sees theirs and nobody else's.
    const QString tmp = m_dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp));
    qputenv("TMPDIR", QFile::encodeName(tmp));
    // Confirms that Qt takes its temporary path from TMPDIR.
    QCOMPARE(QDir::tempPath(), tmp);
    const QString apps = m_dir.filePath(QStringLiteral("my apps"));
    QVERIFY(QDir().mkpath(apps));
    m_apk = apps + QStringLiteral("/hello.apk");
    QVERIFY(QFile::copy(TestSupport::fixture(QStringLiteral("hello.apk")), m_apk));
    m_keystore = m_dir.filePath(QStringLiteral("mine.p12"));
    QProcess keygen;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password is passed through the environment with "env:PW", never as an argument.
    env.insert(QStringLiteral("PW"), QString::fromLatin1(kPassword));
    keygen.setProcessEnvironment(env);
    keygen.start(TestSupport::binDir() + QStringLiteral("/apkdesk-cli"),
                 {"--resources", TestSupport::resourcesDir(), "keygen", m_keystore, "--alias", "mine", "--dname",
                  "CN=Console Test", "--ks-pass", "env:PW"});
    QVERIFY(keygen.waitForFinished(300000));
    QCOMPARE(keygen.exitCode(), 0);
}

void TestFinishConsole::init()
{
    // Each test gets new settings before its window is built.
    TestSupport::useFreshSettings();
    openWindow();
}

void TestFinishConsole::openWindow()
{
    // Targets of earlier runs are replaced without the modal question.
    ViewController::setReplaceQuestionForTesting(
        [](const QString &, const QString &) { return ViewController::ReplaceAnswer{true, false}; });
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
    QVCatalogueSetup::run();
    m_window = std::make_unique<MainWindow>();
    m_console = m_window->console();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Waits until the console's radioFunc returns non-null.
    QTRY_VERIFY(m_console->radioFunc());
}

void TestFinishConsole::cleanup()
{
    // Stops a chain left running and waits up to 30 s for its tasks before the window goes.
    if (m_console && !m_console->runningTasks().isEmpty()) {
        m_console->stopTask();
        QTRY_COMPARE_WITH_TIMEOUT(m_console->runningTasks().size(), 0, 30000);
    }
    m_window.reset();
    // Cleared because it pointed into the destroyed window.
    m_console = nullptr;
}

QAbstractButton *TestFinishConsole::choice(const QString &key) const
{
    const QList<QAbstractButton *> choices = m_console->functionChoices()->buttons();
    for (QAbstractButton *b : choices) {
        if (ViewController::identifier(b) == key)
            return b;
    }
    return nullptr;
}

void TestFinishConsole::chooseFinish(const QString &source)
{
    QAbstractButton *finish = choice(QStringLiteral("func11"));
    QVERIFY(finish);
    QCOMPARE(finish->text(), QStringLiteral("Finish APK"));
    // Clicks near the left edge, halfway down the button.
    QTest::mouseClick(finish, Qt::LeftButton, {}, QPoint(6, finish->height() / 2));
    QVERIFY(finish->isChecked());
    // keyClicks appends to existing text, so the field is cleared first.
    m_console->sourceField()->clear();
    QTest::keyClicks(m_console->sourceField(), source);
}

bool TestFinishConsole::runFinish(const QByteArray &password, bool *askedForPassword, bool cancel)
{
    // The spy exists before Run is clicked.
    QSignalSpy ended(m_console, &ViewController::finishChainEnded);
    bool asked = false;
    // The lambda captures locals by reference; it is disconnected before this function returns.
    auto connection = connect(m_console->signingKeyPanel(), &QVSigningKeyPanel::dialogOpened, this,
                              [&](QDialog *dialog) {
                                  asked = true;
                                  // Converts the found pointer to a bool: true when the dialog
                                  // shows the refused note.
                                  m_sawRefusedNote = dialog->findChild<QLabel *>(QStringLiteral("passwordRefusedNote"));
                                  auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("keystorePasswordField"));
                                  // A failed QVERIFY here returns only from the lambda and leaves
                                  // the dialog unanswered.
                                  QVERIFY(field);
                                  QCOMPARE(field->echoMode(), QLineEdit::Password);
                                  auto *box = dialog->findChild<QDialogButtonBox *>();
                                  if (cancel) {
                                      QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
                                      return;
                                  }
                                  QTest::keyClicks(field, QString::fromUtf8(password));
                                  QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
                              });
    QTest::mouseClick(button("runButton"), Qt::LeftButton);
    bool result = false;
    // A cancelled run is not waited for and reports false.
    if (!cancel) {
        // Long enough for three Java tools on a loaded machine.
        if (ended.wait(300000) || !ended.isEmpty())
            result = ended.constFirst().at(0).toBool();
    }
    disconnect(connection);
    // Optional: tells the caller whether a dialog opened during this run.
    if (askedForPassword)
        *askedForPassword = asked;
    return result;
}

bool TestFinishConsole::verifies(const QString &apk)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/apksigner"), {"verify", "-v", apk});
    p.waitForFinished(300000);
    const QByteArray out = p.readAllStandardOutput();
    return p.exitCode() == 0 && out.contains("v2 scheme (APK Signature Scheme v2): true")
        && out.contains("v3 scheme (APK Signature Scheme v3): true");
}

void TestFinishConsole::assertNotStored(const QByteArray &secret)
{
    for (const QString &root : {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), QDir::tempPath()}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // Skips files over 10 MiB and files that cannot be opened.
            if (f.size() > 10 * 1024 * 1024 || !f.open(QIODevice::ReadOnly))
                continue;
            // On failure, names the file that holds the secret.
            QVERIFY2(!f.readAll().contains(secret), qPrintable(f.fileName()));
        }
    }
}

void TestFinishConsole::finishWithTestKeyThenZipalignRefuses()
{
    chooseFinish(m_apk);
    const QString target = m_dir.filePath(QStringLiteral("my apps/hello-F.apk"));
    // The target is derived from the source: hello.apk becomes hello-F.apk in the same folder.
    QCOMPARE(m_console->targetField()->text(), target);
    bool asked = true;
    // asked starts true, so a false value afterwards proves no dialog opened for the test key.
    QVERIFY(runFinish(QByteArray(), &asked));
    QVERIFY(!asked);
    QVERIFY2(status().startsWith(QStringLiteral("Finished and verified")), qPrintable(status()));
    QVERIFY(!button("stopButton")->isEnabled());
    QVERIFY(m_console->runningTasks().isEmpty());
    const QString log = logText();
    // Aligned in-process, the page size named in the log.
    QVERIFY(log.contains(QStringLiteral("stored native libraries on 16 KB pages")));
    // Alignment happened in-process: no zipalign command appears in the log.
    QVERIFY(!log.contains(QStringLiteral("zipalign'")));
    QVERIFY(log.contains(QStringLiteral("--key '/testkey.pk8' --cert '/testkey.x509.pem'")));
    QVERIFY(log.contains(QStringLiteral("Verified using v1 scheme (JAR signing): true")));
    QVERIFY(log.contains(QStringLiteral("Finish APK: wrote ") + target));
    QVERIFY(verifies(target));

    // Zipalign on what Finish made would drop its signature, though nothing needs moving:
    // Run is off and says so, and Ctrl+R starts nothing.
    QAbstractButton *align = choice(QStringLiteral("func4"));
    QTest::mouseClick(align, Qt::LeftButton, {}, QPoint(6, align->height() / 2));
    m_console->sourceField()->clear();
    QTest::keyClicks(m_console->sourceField(), target);
    // Clears the log from the Finish run before the refused Zipalign attempt.
    m_console->clearLog();
    QPushButton *run = button("runButton");
    QVERIFY(!run->isEnabled());
    QVERIFY2(run->toolTip().contains(QStringLiteral("already aligned")), qPrintable(run->toolTip()));
    QVERIFY(run->toolTip().contains(QStringLiteral("zipalign would drop that signature")));
    QVERIFY(run->toolTip().contains(QStringLiteral("Finish APK")));
    QSignalSpy started(QVTaskUtils::events(), &QVTaskEvents::taskStarted);
    // The window must be active for the Ctrl+R shortcut to reach it.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY2(status().startsWith(QStringLiteral("Cannot run: This APK carries a v2 (or later) signature")), qPrintable(status()));
    // Lets any queued task start be delivered before counting.
    QCoreApplication::processEvents();
    QCOMPARE(started.size(), 0);
    // The signature survived the refused run.
    QVERIFY(verifies(target));
}

void TestFinishConsole::keystorePasswordIsAskedOnceAndAgainAfterARefusal()
{
    auto *panel = m_console->signingKeyPanel();
    auto *keyChoice = panel->findChild<QComboBox *>(QStringLiteral("keyChoice"));
    QCOMPARE(keyChoice->currentIndex(), 0); // the test key unless chosen otherwise
    // The alias field stays disabled while the test key is chosen and is enabled once a keystore
    // is chosen.
    QVERIFY(!panel->findChild<QLineEdit *>(QStringLiteral("aliasField"))->isEnabled());
    panel->chooseKeystore(m_keystore, QStringLiteral("mine"));
    QVERIFY(panel->findChild<QLineEdit *>(QStringLiteral("aliasField"))->isEnabled());
    const QString source = m_dir.filePath(QStringLiteral("my apps/again.apk"));
    // A source of its own gives a target of its own, separate from the earlier tests' outputs.
    QVERIFY(QFile::copy(m_apk, source));
    chooseFinish(source);
    const QString target = m_console->targetField()->text();
    QVERIFY(target.endsWith(QStringLiteral("again-F.apk")));

    bool asked = false;
    // A wrong password makes apksigner fail, so runFinish returns false.
    QVERIFY(!runFinish("not-the-password", &asked));
    QVERIFY(asked);
    // The first dialog has no refused note.
    QVERIFY(!m_sawRefusedNote);
    QVERIFY2(status().contains(QStringLiteral("\"apksigner sign\" failed")), qPrintable(status()));
    QVERIFY(status().contains(QStringLiteral("nothing written")));
    QCOMPARE(m_console->statusLook(), ViewController::StatusLook::Failure);
    QVERIFY(!QFileInfo::exists(target));
    // Said once in the log, and explained under the status line.
    QCOMPARE(logText().count(QStringLiteral("Finish APK: \"apksigner sign\" failed")), 1);
    auto *diagnoses = m_console->findChild<QVDiagnosisPanel *>();
    QVERIFY(diagnoses);
    // The diagnosis label appears asynchronously, so this polls for up to 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(diagnoses->findChild<QLabel *>(QStringLiteral("diagnosis-keystore-password")), 60000);
    QVERIFY(diagnoses->isVisible());

    // Refused: asked again, saying so, and this time right.
    QVERIFY(runFinish(kPassword, &asked));
    QVERIFY(asked);
    QVERIFY(m_sawRefusedNote);
    QVERIFY(verifies(target));
    // The password reaches apksigner on standard input.
    QVERIFY(logText().contains(QStringLiteral("--ks-pass stdin")));

    // Known for the rest of the session: not asked again.
    QVERIFY(QFile::remove(target));
    // An empty password is passed, since the session already knows the password.
    QVERIFY(runFinish(QByteArray(), &asked));
    QVERIFY(!asked);
    QVERIFY(verifies(target));

    // Neither the wrong nor the right password shows in the log, in the status line or in any
    // stored file.
    for (const QByteArray &secret : {kPassword, QByteArray("not-the-password")}) {
        QVERIFY(!logText().toUtf8().contains(secret));
        QVERIFY(!status().toUtf8().contains(secret));
        assertNotStored(secret);
    }
}

void TestFinishConsole::cancelledPasswordDialogRunsNothing()
{
    // A chosen keystore makes the run ask for its password.
    m_console->signingKeyPanel()->chooseKeystore(m_keystore, QStringLiteral("mine"));
    chooseFinish(m_apk);
    const QString before = status();
    QSignalSpy started(QVTaskUtils::events(), &QVTaskEvents::taskStarted);
    bool asked = false;
    // Cancels the dialog; the return value is not needed.
    runFinish(QByteArray(), &asked, true);
    QVERIFY(asked);
    QCoreApplication::processEvents();
    // Cancelling started no task and left the status line as it was.
    QCOMPARE(started.count(), 0);
    QVERIFY(m_console->runningTasks().isEmpty());
    QCOMPARE(status(), before);
}

void TestFinishConsole::newKeyMakesAKeystoreToSignWith()
{
    auto *panel = m_console->signingKeyPanel();
    // newKeyEnded carries a success flag and a message.
    QSignalSpy ended(panel, &QVSigningKeyPanel::newKeyEnded);
    const QString keystore = m_dir.filePath(QStringLiteral("made in the dialog.p12"));
    // A QPointer becomes null if the dialog is deleted, so the check below shows it still exists.
    QPointer<QDialog> seen;
    auto connection = connect(panel, &QVSigningKeyPanel::dialogOpened, this, [&](QDialog *dialog) { seen = dialog; });
    QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("newKeyButton")), Qt::LeftButton);
    // The click returns with the dialog still open, so the fields can be filled in below.
    disconnect(connection);
    QVERIFY(seen);
    QDialog *dialog = seen;
    const auto field = [dialog](const char *name) { return dialog->findChild<QLineEdit *>(QLatin1StringView(name)); };
    QTest::keyClicks(field("newKeystoreField"), keystore);
    field("newAliasField")->clear();
    QTest::keyClicks(field("newAliasField"), QStringLiteral("upload"));
    // A common name holding a comma and double quotes.
    QTest::keyClicks(field("nameCNField"), QStringLiteral("Jane, \"Doe\""));
    QTest::keyClicks(field("nameCField"), QStringLiteral("DE"));
    QTest::keyClicks(field("newPasswordField"), QString::fromLatin1(kPassword));
    // A confirmation that differs, to trigger the dialog's own check.
    QTest::keyClicks(field("confirmPasswordField"), QStringLiteral("something else"));
    auto *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    // Two different passwords: the dialog stays and says so.
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("newKeyProblem"))->text().contains(QStringLiteral("differ")));
    field("confirmPasswordField")->clear();
    QTest::keyClicks(field("confirmPasswordField"), QString::fromLatin1(kPassword));
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(ended.wait(300000));
    // On failure, prints the message that came with the signal.
    QVERIFY2(ended.constFirst().at(0).toBool(), qPrintable(ended.constFirst().at(1).toString()));
    QVERIFY(status().contains(keystore));
    // The new keystore is readable by neither group nor others.
    QCOMPARE(QFileInfo(keystore).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // keytool read the store password from standard input.
    QVERIFY(logText().contains(QStringLiteral("-storepass:file /dev/stdin")));

    // The panel now signs with the new key, whose password it already knows.
    QCOMPARE(panel->chosenKey().keystorePath(), keystore);
    QCOMPARE(panel->chosenKey().alias(), QStringLiteral("upload"));
    chooseFinish(m_apk);
    bool asked = true;
    QVERIFY(runFinish(QByteArray(), &asked));
    QVERIFY(!asked);
    const QString log = logText();
    // The name fields reach the certificate as typed, the comma and quotes escaped, not split.
    const auto dn = QRegularExpression(QStringLiteral("Signer #1 certificate DN: (.*)")).match(log);
    // Expected DN: CN="Jane, \"Doe\"", C=DE, with the comma inside the quoted value.
    QCOMPARE(dn.captured(1), QStringLiteral("CN=\"Jane, \\\"Doe\\\"\", C=DE"));
    QVERIFY(!log.toUtf8().contains(kPassword));
    assertNotStored(kPassword);
}

void TestFinishConsole::stopEndsTheChainAndLeavesNothing()
{
    // The real resource folder, but an apksigner that only waits to be stopped.
    const QString res = m_dir.filePath(QStringLiteral("slow res"));
    QVERIFY(QDir().mkpath(res));
    // Links every resource entry except apksigner into the new folder.
    for (const QFileInfo &entry : QDir(TestSupport::resourcesDir()).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        if (entry.fileName() != u"apksigner")
            QVERIFY(QFile::link(entry.absoluteFilePath(), res + QLatin1Char('/') + entry.fileName()));
    }
    QFile slow(res + QStringLiteral("/apksigner"));
    QVERIFY(slow.open(QIODevice::WriteOnly));
    // The fake apksigner prints one line, then sleeps in its own place through exec until it is
    // stopped.
    slow.write("#!/bin/sh\necho signing slowly\nexec sleep 1000\n");
    slow.close();
    slow.setPermissions(slow.permissions() | QFile::ExeOwner);
    // Destroys the window from init so the new one is built on the new resource folder.
    cleanup();
    QVWraskUtils::setResourceFolder(res);
    QVCatalogueSetup::run();
    m_window = std::make_unique<MainWindow>();
    m_console = m_window->console();
    m_window->show();
    QTRY_VERIFY(m_console->radioFunc());

    const QString tmp = m_dir.filePath(QStringLiteral("tmp for stop"));
    QVERIFY(QDir().mkpath(tmp));
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // A temporary folder for this run only, restored by the scope guard when the test returns, so
    // its leftovers can be checked alone.
    qputenv("TMPDIR", QFile::encodeName(tmp));
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTmp); });

    chooseFinish(m_apk);
    const QString target = m_console->targetField()->text();
    // Removes output left by earlier tests in the same folder.
    QFile::remove(target);
    QSignalSpy ended(m_console, &ViewController::finishChainEnded);
    QTest::mouseClick(button("runButton"), Qt::LeftButton);
    // Waits until the fake apksigner has started and printed.
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("signing slowly")), 60000);
    QVERIFY(button("stopButton")->isEnabled());
    // Exactly one task runs while signing.
    QCOMPARE(m_console->runningTasks().size(), 1);
    QTest::mouseClick(button("stopButton"), Qt::LeftButton);
    QVERIFY(ended.wait(60000));
    // A stopped chain ends with false.
    QCOMPARE(ended.constFirst().at(0).toBool(), false);
    QVERIFY2(status().startsWith(QStringLiteral("Stopped")), qPrintable(status()));
    QCOMPARE(m_console->statusLook(), ViewController::StatusLook::Failure);
    QVERIFY(!button("stopButton")->isEnabled());
    QVERIFY(m_console->runningTasks().isEmpty());
    QVERIFY(!QFileInfo::exists(target));
    // Stopping left no files in the temporary folder.
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    // The chain went no further than the step it was stopped in.
    QVERIFY(!logText().contains(QStringLiteral(" verify -v --print-certs")));
}

void TestFinishConsole::panelRemembersItsChoicesButNoPassword()
{
    // Returns the path of the settings file that is read back below.
    const QString settings = TestSupport::useFreshSettings();
    // Rebuilds the window on those settings.
    cleanup();
    openWindow();
    auto *panel = m_console->signingKeyPanel();
    auto *keyChoice = panel->findChild<QComboBox *>(QStringLiteral("keyChoice"));
    auto *pageChoice = panel->findChild<QComboBox *>(QStringLiteral("pageSizeChoice"));
    QVERIFY(pageChoice);
    // A first start: the test key and 16 KB pages.
    QCOMPARE(keyChoice->currentIndex(), 0);
    // Default page size is 16384; index 1 of pageSizeChoice gives the 4096 checked after the
    // restart.
    QCOMPARE(panel->pageSize(), 16384u);
    // Index 1 of keyChoice selects a keystore instead of the test key.
    keyChoice->setCurrentIndex(1);
    auto *keystoreField = panel->findChild<QLineEdit *>(QStringLiteral("keystoreField"));
    auto *aliasField = panel->findChild<QLineEdit *>(QStringLiteral("aliasField"));
    QTest::keyClicks(keystoreField, m_keystore);
    aliasField->clear();
    QTest::keyClicks(aliasField, QStringLiteral("mine"));
    pageChoice->setCurrentIndex(1);
    // A password typed this session stays in memory only.
    chooseFinish(m_apk);
    // The password is typed into the dialog this run opens.
    QVERIFY(runFinish(kPassword));

    cleanup();
    openWindow(); // a new start reads the same settings file
    panel = m_console->signingKeyPanel();
    QCOMPARE(panel->findChild<QComboBox *>(QStringLiteral("keyChoice"))->currentIndex(), 1);
    QCOMPARE(panel->findChild<QLineEdit *>(QStringLiteral("keystoreField"))->text(), m_keystore);
    QCOMPARE(panel->findChild<QLineEdit *>(QStringLiteral("aliasField"))->text(), QStringLiteral("mine"));
    QCOMPARE(panel->pageSize(), 4096u);
    QVERIFY(panel->findChild<QLineEdit *>(QStringLiteral("aliasField"))->isEnabled());
    QFile file(settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // The settings file holds the alias but not the password.
    QVERIFY(stored.contains("mine"));
    QVERIFY(!stored.contains(kPassword));
    // The password went with the old window: asked again.
    chooseFinish(m_apk);
    bool asked = false;
    QVERIFY(runFinish(kPassword, &asked));
    QVERIFY(asked);
    // This window's first dialog shows no refused note.
    QVERIFY(!m_sawRefusedNote);
}

void TestFinishConsole::pageSizeReachesTheChain()
{
    auto *pageChoice = m_console->signingKeyPanel()->findChild<QComboBox *>(QStringLiteral("pageSizeChoice"));
    // Index 1 selects 4 KB pages.
    pageChoice->setCurrentIndex(1);
    const QString source = m_dir.filePath(QStringLiteral("my apps/native.apk"));
    // QFile::copy does not overwrite, so a copy left by an earlier test is removed first.
    QFile::remove(source);
    QVERIFY(QFile::copy(TestSupport::fixture(QStringLiteral("facts/native-unaligned.apk")), source));
    chooseFinish(source);
    QVERIFY(runFinish(QByteArray()));
    QVERIFY(logText().contains(QStringLiteral("stored native libraries on 4 KB pages")));
    QVERIFY(logText().contains(QStringLiteral("(aligned with native libraries on 4 KB pages, signed, verified)")));
    QVERIFY(verifies(m_console->targetField()->text()));
}

QTEST_MAIN(TestFinishConsole)
#include "tst_finish_console.moc"
