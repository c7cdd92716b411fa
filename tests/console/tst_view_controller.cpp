/*
 * Drives the console tab of the real MainWindow through clicks, keys, drag events and dialog
 * hooks. Each test checks what lands in the fields, the status line, the log and the file system.
 * init gives each test fresh settings, a replace question answered yes without being remembered,
 * and a window on the provisioned resource folder. cleanup stops any run still going and removes
 * every hook before the window is destroyed. A taskFinished spy is made before each run starts,
 * and waitForRun reads the run id, exit status and stopped flag from the signal's arguments. Tests
 * that need a run to hang or to misbehave open the window on a folder whose zipalign is a shell
 * script written here.
 */
#include "common/fresh_settings.h"
#include "common/test_support.h"

#include "catalogue/catalogue_setup.h"
#include "catalogue/app_config.h"
#include "catalogue/command.h"
#include "catalogue/radio_func.h"
#include "catalogue/wrask_utils.h"
#include "console/diagnosis_panel.h"
#include "console/log_view.h"
#include "console/view_controller.h"
#include "inspector/app_info_view_controller.h"
#include "process/task_utils.h"
#include "shell/app_delegate.h"
#include "ui/app_settings.h"
#include "ui/file_ui_utils.h"
#include "shell/main_window.h"
#include "text/shell_word.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QClipboard>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

// The console as a user meets it: the real window offscreen, the real tools of the
// provisioned resource folder, the fixture APK, /bin/sh. Runs are awaited on the
// runner's taskFinished, whose end marker is already in the log by then.
class TestViewController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpSetsUpTheCatalogue();
    void typingDerivesTheTargetAtEveryKeystroke();
    void decodeBuildSignAlign();
    void switchingFunctionDerivesAgain();
    void apktoolChoiceChangesTheNextRun();
    void codeOnlyDecodeAndSignedZipalignInTheWindow();
    void outputThatNoLongerVerifiesIsRed();
    void swap_data();
    void swap();
    void inspectorLeavesTheBadgingCommandAlone();
    void clearDuringRunKeepsTheRest();
    void exportWritesTheLog_data();
    void exportWritesTheLog();
    void exportFailureSaysSo();
    void permissionCheckBoxSetsTheSwitch();
    void stop_data();
    void stop();
    void missingToolFilesAreMarked();
    void refusedRuns_data();
    void refusedRuns();
    void permissionToolTipPromisesWhatIsShown();
    void dropSetsTheSource_data();
    void dropSetsTheSource();
    void shortcuts_data();
    void shortcuts();
    void closingTheWindowQuits();
    void closingDuringARunAsksFirst_data();
    void closingDuringARunAsksFirst();
    void runEnabledOnlyWhenReady_data();
    void runEnabledOnlyWhenReady();
    void replaceQuestion_data();
    void replaceQuestion();
    void replaceAnswerRememberedForTheSession();
    void failedRunLooksFailed();
    void returnInSourceRuns();
    void tabOrderReadsTopToBottom();
    void tabWalksTheScreen();
    void showAndRecentButtons();
    void choicesAreRemembered();
    void recentSourcesFromTheChooseButton();
    void chooseOpensInTheSourceFolder();
    void staleStatusClearsWhenTheWorkChanges();
    void newRunFollowsTheEndAgain();
    void ctrlQQuitsAskingDuringARun();
    void draggingOverATabHeaderSwitchesTabs();
    void longStatusNeverWidensTheWindow();
    void targetPlaceholderOnlyWhereATargetIsWritten();
    void logCopiesTheCommandThatRan();

private:
    void openWindow(const QString &resourceFolder);
    // Finds a function or apktool choice button by its identifier, and returns null when there is
    // none.
    QAbstractButton *choice(const QString &key) const;
    // Clicks the choice's round indicator, where a user would.
    void clickChoice(const QString &key);
    QPushButton *button(const char *name) const;
    // Starts the current function with the Run button and waits for its end.
    quint64 clickRunAndWait(int *exitStatus = nullptr);
    // Takes the next taskFinished from the spy, waiting if none has come yet. It returns the run
    // id, or 0 on timeout, and writes the exit status and stopped flag through the optional
    // pointers.
    quint64 waitForRun(QSignalSpy &finished, int *exitStatus = nullptr, bool *stopped = nullptr);
    QString logText() const { return m_console->cmdLogArea()->text(); }
    // The application's event loop until something quits it; 99 when nothing did within
    // a minute.
    static int execUntilQuit();
    // A resource folder whose zipalign is a shell script we control (see below).
    QString slowToolFolder();
    // The window on slowToolFolder() with a run chosen that never ends; the path its tool
    // writes its process id to.
    QString openWithHangingRunReady();

    // Replaces every {d} in a data-table path with the test folder.
    QString placed(QString path) const { return path.replace(QStringLiteral("{d}"), m_dir.path()); }

    // The temporary folder for the whole test case. It holds my apps/hello.apk and every folder
    // and file the tests make, so names reused across tests can already exist.
    QTemporaryDir m_dir;
    // The fixture APK, copied to a path with a space in it.
    QString m_apk;
    int m_replaceQuestions = 0;
    // Owns the window; openWindow and cleanup replace or destroy it.
    std::unique_ptr<MainWindow> m_window;
    // The console of m_window, not owned, and nulled in cleanup once the window is gone.
    ViewController *m_console = nullptr;
};

void TestViewController::initTestCase()
{
    // m_dir is made once for the test case, so everything under it persists from test to test.
    QVERIFY(m_dir.isValid());
    // A space in the path: every path must reach the tools as one shell word.
    const QString apps = m_dir.filePath(QStringLiteral("my apps"));
    QVERIFY(QDir().mkpath(apps));
    m_apk = apps + QStringLiteral("/hello.apk");
    QVERIFY(QFile::copy(TestSupport::fixture(QStringLiteral("hello.apk")), m_apk));
}

void TestViewController::init()
{
    // Each test gets settings of its own before its window is opened.
    TestSupport::useFreshSettings();
    // Targets of earlier tests are replaced without a modal question.
    m_replaceQuestions = 0;
    // The hook answers yes without remembering the answer, so every run that would overwrite
    // something is asked again and then goes ahead.
    ViewController::setReplaceQuestionForTesting([this](const QString &, const QString &) {
        ++m_replaceQuestions;
        return ViewController::ReplaceAnswer{true, false};
    });
    openWindow(TestSupport::resourcesDir());
}

void TestViewController::cleanup()
{
    // A run left going would outlive the window. It is stopped and awaited for up to 30 seconds
    // before anything is torn down.
    if (m_console && !m_console->runningTasks().isEmpty()) {
        QSignalSpy finished(QVTaskUtils::events(), &QVTaskEvents::taskFinished);
        m_console->stopTask();
        QTRY_COMPARE_WITH_TIMEOUT(m_console->runningTasks().size(), 0, 30000);
    }
    // The hooks are cleared before the window goes, so no later test meets a dialog answer or
    // replace answer set here.
    QVFileUiUtils::setDialogHooksForTesting({});
    ViewController::setReplaceQuestionForTesting({});
    // The window is destroyed first; only then is the console pointer into it nulled.
    m_window.reset();
    m_console = nullptr;
}

void TestViewController::openWindow(const QString &resourceFolder)
{
    // The order matters. The old window goes and background work ends, then the folder is set and
    // the catalogue set up, and only then is the new window built on that catalogue.
    m_window.reset();
    TestSupport::finishBackgroundWork();
    QVWraskUtils::setResourceFolder(resourceFolder);
    QVCatalogueSetup::run();
    m_window = std::make_unique<MainWindow>();
    m_console = m_window->console();
    QVERIFY(m_console);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The default choices take effect just after start-up.
    QTRY_VERIFY(m_console->radioFunc());
}

QAbstractButton *TestViewController::choice(const QString &key) const
{
    // Searches the function group and then the apktool group, matching by identifier, not by
    // label.
    const QList<QAbstractButton *> choices = m_console->functionChoices()->buttons()
        + m_console->apktoolChoices()->buttons();
    for (QAbstractButton *b : choices) {
        if (ViewController::identifier(b) == key)
            return b;
    }
    return nullptr;
}

void TestViewController::clickChoice(const QString &key)
{
    QAbstractButton *b = choice(key);
    QVERIFY(b);
    // A failed QVERIFY here returns from this helper only. The calling test continues but is
    // already marked failed.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
    QVERIFY(b->isChecked());
}

QPushButton *TestViewController::button(const char *name) const
{
    // Buttons are found by object name among the console's children.
    return m_console->findChild<QPushButton *>(QLatin1StringView(name));
}

quint64 TestViewController::waitForRun(QSignalSpy &finished, int *exitStatus, bool *stopped)
{
    // Long enough for apktool on a loaded machine; the wait ends as soon as the run does.
    if (finished.isEmpty() && !finished.wait(240000))
        return 0;
    // takeFirst consumes the signal, so one spy can serve several runs in turn. The arguments are
    // the run id at 0, the exit status at 1, and at 2 whether the run was stopped.
    const QList<QVariant> args = finished.takeFirst();
    if (exitStatus)
        *exitStatus = args.at(1).toInt();
    if (stopped)
        *stopped = args.at(2).toBool();
    // A timeout returns 0, which callers check with QVERIFY.
    return args.at(0).toULongLong();
}

quint64 TestViewController::clickRunAndWait(int *exitStatus)
{
    // The spy exists before the click, so a run that finishes during the click's own event
    // processing is still caught.
    QSignalSpy finished(QVTaskUtils::events(), &QVTaskEvents::taskFinished);
    QTest::mouseClick(button("runButton"), Qt::LeftButton);
    return waitForRun(finished, exitStatus);
}

int TestViewController::execUntilQuit()
{
    // A guard object of its own, so that it cannot end a later test's loop.
    QTimer guard;
    guard.setSingleShot(true);
    // The loop exits with 99 if nothing quits it within 60 seconds. A missing quit then fails the
    // caller's compare instead of hanging the test run.
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    // Returns the exit code that ended the loop; 0 means the application quit normally.
    return QCoreApplication::exec();
}

QString TestViewController::openWithHangingRunReady()
{
    // Align is the function the scripted zipalign serves.
    openWindow(slowToolFolder());
    clickChoice(QStringLiteral("func4"));
    // The source stays empty: the tool would wait for ever.
    const QString never = m_dir.filePath(QStringLiteral("never.apk"));
    QFile source(never);
    if (!source.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(never));
    // Typed key by key, so the target is derived from never.apk as on any keystroke.
    QTest::keyClicks(m_console->sourceField(), never);
    // The derived target is the file the script writes its child's pid into.
    const QString pidFile = m_console->targetField()->text();
    // Removed, so a pid file left by an earlier test cannot be read as this run's.
    QFile::remove(pidFile);
    return pidFile;
}

QString TestViewController::slowToolFolder()
{
    // Stands in for zipalign (-f -v 4 SOURCE TARGET): starts a long-lived child and
    // writes its pid into TARGET, says "before", then waits until SOURCE (an empty file
    // at first) has content, ends the child and says "after". The test decides when the
    // tool goes on.
    const QString folder = m_dir.filePath(QStringLiteral("slow tool resources"));
    TestSupport::fakeResourceFolder(folder, {QStringLiteral("zipalign")});
    QFile script(folder + QStringLiteral("/zipalign"));
    // The script is written only once per test case. m_dir outlives each test, so later calls find
    // the script already in place.
    if (!script.exists()) {
        script.open(QIODevice::WriteOnly);
        // The background sleep is the long-lived child whose pid goes into TARGET; the stop tests
        // look for it in /proc.
        script.write("#!/bin/sh\n"
                     "sleep 1000 >/dev/null 2>&1 &\n"
                     "child=$!\n"
                     "echo $child > \"$5\"\n"
                     "echo before\n"
                     "while [ ! -s \"$4\" ]; do sleep 0.05; done\n"
                     "kill $child\n"
                     "echo after\n");
        script.close();
        // Without the owner's execute bit the script could not be started as a tool.
        script.setPermissions(script.permissions() | QFile::ExeOwner);
    }
    return folder;
}

void TestViewController::startUpSetsUpTheCatalogue()
{
    // Catalogue setup in openWindow has filled the permission dictionary and the function table,
    // and the log sink is this console's log area.
    QVERIFY(QVWraskUtils::permissionDic());
    QVERIFY(QVWraskUtils::radioFuncWithKey(QStringLiteral("func50")));
    QCOMPARE(QVTaskUtils::logArea(), static_cast<QVLogArea *>(m_console->cmdLogArea()));
    // The console is the first tab.
    auto *tabs = m_window->findChild<QTabWidget *>();
    QVERIFY(tabs);
    QCOMPARE(tabs->widget(0), static_cast<QWidget *>(m_console));

    // Defaults: decode, shakaapktool, permissions on.
    QCOMPARE(m_console->radioFunc()->funcName(), QStringLiteral("func1"));
    QVERIFY(m_console->defaultFunc()->isChecked());
    QCOMPARE(ViewController::identifier(m_console->defaultApktool()), QStringLiteral("shakaapktool"));
    QVERIFY(m_console->defaultApktool()->isChecked());
    QCOMPARE(QVWraskUtils::radioFuncWithKey(QStringLiteral("func2"))->funcCmd()->toolName(),
             QStringLiteral("shakaapktool"));
    QVERIFY(m_console->defaultPermission()->isChecked());
    QVERIFY(QVAppConfig::isPermissionSwitch());
    // The current command is func1's own command object, compared by pointer.
    QCOMPARE(m_console->qvCmd(), QVWraskUtils::radioFuncWithKey(QStringLiteral("func1"))->funcCmd());

    // Every function is offered, each choice bearing its key, label and tooltip.
    QStringList keys;
    const QList<QAbstractButton *> functions = m_console->functionChoices()->buttons();
    for (const QAbstractButton *b : functions) {
        keys << ViewController::identifier(b);
        QVERIFY(!b->text().isEmpty());
        QVERIFY(!b->toolTip().isEmpty());
    }
    // Both lists are sorted, so only the set of keys is compared, not the order of the buttons.
    keys.sort();
    QStringList expected = QVWraskUtils::functionKeys();
    expected.sort();
    QCOMPARE(keys, expected);
    QVERIFY(m_console->functionChoices()->exclusive());
    QStringList tools;
    const QList<QAbstractButton *> apktools = m_console->apktoolChoices()->buttons();
    for (const QAbstractButton *b : apktools)
        tools << ViewController::identifier(b);
    tools.sort();
    // There are exactly these two apktool choices.
    QCOMPARE(tools, (QStringList{QStringLiteral("apktool"), QStringLiteral("shakaapktool")}));

    // The log's cell arithmetic needs equal advances, whatever the font's flags claim.
    const QFontMetricsF fm(m_console->cmdLogArea()->font());
    const qreal cell = fm.horizontalAdvance(QLatin1Char('M'));
    QVERIFY(cell > 0);
    for (const QChar c : QStringLiteral("iW0.l_ "))
        QVERIFY2(qAbs(fm.horizontalAdvance(c) - cell) < 0.01,
                 qPrintable(QFontInfo(m_console->cmdLogArea()->font()).family() + u' ' + c));
}

void TestViewController::typingDerivesTheTargetAtEveryKeystroke()
{
    // Types the APK path one key at a time and checks both fields and the command after each key.
    QLineEdit *source = m_console->sourceField();
    QLineEdit *target = m_console->targetField();
    source->setFocus();
    int emptyTargets = 0;
    for (qsizetype i = 0; i < m_apk.size(); ++i) {
        QTest::keyClick(source, m_apk.at(i).toLatin1());
        const QString typed = m_apk.left(i + 1);
        QCOMPARE(source->text(), typed);
        QCOMPARE(m_console->qvCmd()->inPath(), typed);
        // A target appears only once the typed text ends in .apk. For hello.apk the decode target
        // is the path without .apk, followed by -O/.
        if (typed.endsWith(QLatin1StringView(".apk"))) {
            QCOMPARE(target->text(), typed.chopped(4) + QStringLiteral("-O/"));
        } else {
            QCOMPARE(target->text(), QString());
            ++emptyTargets;
        }
        QCOMPARE(m_console->qvCmd()->outPath(), target->text());
    }
    // The temporary folder's path needs far more than ten keystrokes before .apk is complete, and
    // each of them leaves an empty target.
    QVERIFY(emptyTargets > 10);
    QCOMPARE(target->text(), m_dir.filePath(QStringLiteral("my apps/hello-O/")));

    // A typed target becomes the command's output path; the source stays.
    target->clear();
    QTest::keyClicks(target, QStringLiteral("/tmp/elsewhere"));
    QCOMPARE(m_console->qvCmd()->outPath(), QStringLiteral("/tmp/elsewhere"));
    QCOMPARE(m_console->qvCmd()->inPath(), m_apk);
}

void TestViewController::decodeBuildSignAlign()
{
    const QString apps = m_dir.filePath(QStringLiteral("my apps"));
    // The second argument of each taskStarted is the command line that was started.
    QSignalSpy started(QVTaskUtils::events(), &QVTaskEvents::taskStarted);
    QTest::keyClicks(m_console->sourceField(), m_apk);
    const QString project = apps + QStringLiteral("/hello-O/");
    QCOMPARE(m_console->targetField()->text(), project);

    // Decode.
    int status = -1;
    const quint64 decodeRun = clickRunAndWait(&status);
    QVERIFY(decodeRun);
    QCOMPARE(status, 0);
    const QString marker = QVWraskUtils::splitStartTag();
    const QString log = logText();
    const QString commandLine = started.constFirst().at(1).toString();
    QVERIFY(commandLine.contains(TestSupport::resourcesDir()));
    // The log shows the command with the resource folder cut out, so the jar appears as
    // '/shakaapktool.jar'. The quoted paths show that each, with its space, is one shell word.
    const QString echoed = QString(commandLine).remove(QVWraskUtils::resourceFolder());
    QVERIFY(!echoed.contains(TestSupport::resourcesDir()));
    QVERIFY(echoed.contains(QStringLiteral("'/shakaapktool.jar' d -f ")
                            + QVShellWord::quote(m_apk) + QStringLiteral(" -o ")
                            + QVShellWord::quote(project)));
    // A run's log is the start tag, the echoed command, the start tag again, the tool's output and
    // the end tag. The output is cut out from between them.
    QVERIFY2(log.startsWith(marker + echoed + marker), qPrintable(log.left(400)));
    QVERIFY(log.endsWith(QVWraskUtils::splitEndTag()));
    const QString output = log.mid((marker + echoed + marker).size()).chopped(QVWraskUtils::splitEndTag().size());
    QVERIFY2(output.contains(QStringLiteral("I: ")), qPrintable(output));
    QVERIFY(QFileInfo(project + QStringLiteral("apktool.yml")).isFile());
    QVERIFY(QFileInfo(project + QStringLiteral("AndroidManifest.xml")).isFile());
    QVERIFY(m_window->findChild<QLabel *>(QStringLiteral("statusLine"))->text().startsWith(
        QStringLiteral("Finished (exit 0) in ")));

    // Build: choose the project folder through the open dialog, which asks for folders.
    clickChoice(QStringLiteral("func2"));
    QCOMPARE(m_console->radioFunc()->funcName(), QStringLiteral("func2"));
    qint64 askedChooseType = -1;
    // The open hook records the choose type it was called with and answers the project folder
    // without its trailing slash.
    QVFileUiUtils::setDialogHooksForTesting({[&](qint64 chooseType, const QVTypeList &) {
                                               askedChooseType = chooseType;
                                               return QDir::cleanPath(project);
                                           },
                                           {}, {}});
    QTest::mouseClick(button("chooseButton"), Qt::LeftButton);
    QCOMPARE(askedChooseType, qint64(2));
    // Building the -O/ project gives -O-R.apk next to it.
    const QString built = apps + QStringLiteral("/hello-O-R.apk");
    QCOMPARE(m_console->targetField()->text(), built);
    // The log is cleared so that a failure message shows only the build's output.
    m_console->clearLog();
    QCOMPARE(logText(), QString());
    clickRunAndWait(&status);
    QVERIFY2(status == 0, qPrintable(logText()));
    QVERIFY(QFileInfo(built).size() > 0);

    // Sign: swap so the built APK is the source, then pick the function.
    QTest::mouseClick(button("swapButton"), Qt::LeftButton);
    QCOMPARE(m_console->sourceField()->text(), built);
    clickChoice(QStringLiteral("func3"));
    // Signing adds -S to the name.
    const QString signedApk = apps + QStringLiteral("/hello-O-R-S.apk");
    QCOMPARE(m_console->targetField()->text(), signedApk);
    clickRunAndWait(&status);
    QVERIFY2(status == 0, qPrintable(logText()));
    // The signed APK's listing must show a signature file under META-INF.
    const TestSupport::ShellResult listing =
        TestSupport::sh(QStringLiteral("unzip -l ") + QVShellWord::quote(signedApk));
    QVERIFY2(listing.out.contains("META-INF/CERT.RSA") || listing.out.contains("META-INF/CERT.SF"),
             listing.out.constData());

    // Aligning the signed APK would drop its v2 signature: Run is off, and says to use
    // Finish APK, which aligns before it signs.
    QTest::mouseClick(button("swapButton"), Qt::LeftButton);
    clickChoice(QStringLiteral("func4"));
    // Aligning would add -Z to the name. The run is refused, and this file must not exist at the
    // end.
    const QString aligned = apps + QStringLiteral("/hello-O-R-S-Z.apk");
    QCOMPARE(m_console->targetField()->text(), aligned);
    QVERIFY(!button("runButton")->isEnabled());
    QVERIFY2(button("runButton")->toolTip().contains(QStringLiteral("Finish APK")), qPrintable(button("runButton")->toolTip()));

    // The unsigned build aligns.
    m_console->sourceField()->clear();
    QTest::keyClicks(m_console->sourceField(), built);
    const QString alignedBuild = apps + QStringLiteral("/hello-O-R-Z.apk");
    QCOMPARE(m_console->targetField()->text(), alignedBuild);
    clickRunAndWait(&status);
    QVERIFY2(status == 0, qPrintable(logText()));
    // The provisioned zipalign in check mode must exit 0 for the aligned build.
    const TestSupport::ShellResult check = TestSupport::sh(
        QVShellWord::quote(TestSupport::resourcesDir() + QStringLiteral("/zipalign")) + QStringLiteral(" -c 4 ")
        + QVShellWord::quote(alignedBuild));
    QCOMPARE(check.exitCode, 0);
    // The refused run on the signed APK left no file behind.
    QVERIFY(!QFile::exists(aligned));
}

void TestViewController::switchingFunctionDerivesAgain()
{
    QTest::keyClicks(m_console->sourceField(), m_apk);
    // A target typed by hand stands until the function changes.
    m_console->targetField()->clear();
    QTest::keyClicks(m_console->targetField(), QStringLiteral("/tmp/typed-by-hand"));
    QCOMPARE(m_console->qvCmd()->outPath(), QStringLiteral("/tmp/typed-by-hand"));

    clickChoice(QStringLiteral("func4"));
    // Align derives name-Z.apk from the source.
    const QString derived = m_dir.filePath(QStringLiteral("my apps/hello-Z.apk"));
    QCOMPARE(m_console->targetField()->text(), derived);
    QCOMPARE(m_console->qvCmd(), QVWraskUtils::radioFuncWithKey(QStringLiteral("func4"))->funcCmd());
    QCOMPARE(m_console->qvCmd()->inPath(), m_apk);
    QCOMPARE(m_console->qvCmd()->outPath(), derived);

    // A function the source does not fit empties the target.
    clickChoice(QStringLiteral("func2"));
    // Build takes a folder, so with an APK as the source both the target and the command's output
    // path are empty.
    QCOMPARE(m_console->targetField()->text(), QString());
    QCOMPARE(m_console->qvCmd()->outPath(), QString());
}

void TestViewController::apktoolChoiceChangesTheNextRun()
{
    // A source that is no APK: apktool complains at once, which is all we need.
    const QString missing = m_dir.filePath(QStringLiteral("broken.apk"));
    // An empty file is created, and apktool fails on it quickly.
    QVERIFY(QFile(missing).open(QIODevice::WriteOnly));
    QTest::keyClicks(m_console->sourceField(), missing);
    const QString target = m_console->targetField()->text();
    clickChoice(QStringLiteral("apktool"));
    // Changing the tool leaves the derived target as it was.
    QCOMPARE(m_console->targetField()->text(), target);
    QCOMPARE(m_console->qvCmd()->toolName(), QStringLiteral("apktool"));

    clickRunAndWait();
    // The echoed command names the chosen jar and not the other one.
    QVERIFY2(logText().contains(QStringLiteral("'/apktool.jar' d -f ") + QVShellWord::quote(missing)),
             qPrintable(logText()));
    QVERIFY(!logText().contains(QStringLiteral("shakaapktool.jar")));

    // The log is cleared, so the second check reads only the second run.
    m_console->clearLog();
    clickChoice(QStringLiteral("shakaapktool"));
    clickRunAndWait();
    QVERIFY(logText().contains(QStringLiteral("'/shakaapktool.jar' d -f ") + QVShellWord::quote(missing)));
}

void TestViewController::codeOnlyDecodeAndSignedZipalignInTheWindow()
{
    // As provisioned, both jars run Debian's apktool: said where the choice is made.
    for (QAbstractButton *apktool : m_console->apktoolChoices()->buttons())
        QVERIFY2(apktool->toolTip().contains(QStringLiteral("this choice changes nothing")), qPrintable(apktool->toolTip()));

    auto *codeOnly = m_window->findChild<QAction *>(QStringLiteral("codeOnlyAction"));
    QVERIFY(codeOnly);
    QVERIFY(codeOnly->isCheckable() && !codeOnly->isChecked());
    // Code-only decode is a setting switched by this checkable action. It is switched off again
    // right after the run, so the rest of the test decodes normally.
    codeOnly->trigger();
    QVERIFY(QVAppConfig::isCodeOnlyDecode());
    clickChoice(QStringLiteral("func1"));
    QTest::keyClicks(m_console->sourceField(), m_apk);
    const QString project = m_console->targetField()->text();
    int status = -1;
    clickRunAndWait(&status);
    codeOnly->trigger();
    QVERIFY(!QVAppConfig::isCodeOnlyDecode());
    QCOMPARE(status, 0);
    QVERIFY2(logText().contains(QStringLiteral("decoding the code only, as chosen")), qPrintable(logText()));
    // A code-only decode writes the smali sources but not the decoded resources.
    QVERIFY(QFile::exists(project + QStringLiteral("/smali/com/example/hello/MainActivity.smali")));
    QVERIFY(!QFile::exists(project + QStringLiteral("/res/values/strings.xml")));

    // Zipalign on an APK signed with v2 and v3: Run is off and says why, and what to use.
    clickChoice(QStringLiteral("func4"));
    m_console->sourceField()->clear();
    // The fixture signed.apk carries a signature that alignment would break, so Run is off before
    // anything starts.
    QTest::keyClicks(m_console->sourceField(), TestSupport::fixture(QStringLiteral("facts/signed.apk")));
    QPushButton *run = button("runButton");
    QVERIFY(!run->isEnabled());
    QVERIFY2(run->toolTip().contains(QStringLiteral("the aligned APK would not verify")), qPrintable(run->toolTip()));
    QVERIFY(run->toolTip().contains(QStringLiteral("Finish APK")));
    // The same APK unsigned is aligned as before.
    m_console->sourceField()->clear();
    QTest::keyClicks(m_console->sourceField(), m_apk);
    // Only the source changed, and with the unsigned APK Run is on again.
    QVERIFY(run->isEnabled());
}

void TestViewController::outputThatNoLongerVerifiesIsRed()
{
    // No real aligner breaks a v1 signature: a stand-in writes the APK with one member changed.
    const QString folder = m_dir.filePath(QStringLiteral("breaking aligner"));
    TestSupport::fakeResourceFolder(folder);
    // The diagnosis rules are copied from the provisioned folder into this one.
    QVERIFY(QFile::copy(TestSupport::resourcesDir() + QStringLiteral("/diagnoses.json"), folder + QStringLiteral("/diagnoses.json")));
    QFile script(folder + QStringLiteral("/zipalign"));
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The script copies SOURCE ($4) to TARGET ($5) and then overwrites two bytes at offset 200 in
    // the copy. The output then no longer matches its signature, while the tool still exits 0.
    script.write("#!/bin/sh\ncp \"$4\" \"$5\" && printf 'zz' | dd of=\"$5\" bs=1 seek=200 conv=notrunc 2>/dev/null\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    openWindow(folder);

    const QString input = m_dir.filePath(QStringLiteral("v1-only.apk"));
    // The input is copied only once per test case, since m_dir persists.
    QVERIFY(QFile::exists(input) || QFile::copy(TestSupport::fixture(QStringLiteral("signatures/v1-only.apk")), input));
    clickChoice(QStringLiteral("func4"));
    QTest::keyClicks(m_console->sourceField(), input);
    auto *panel = m_console->findChild<QVDiagnosisPanel *>();
    QVERIFY(panel);
    // The spy is attached before the run. The verdict comes after taskFinished, so the test waits
    // up to a minute for runDiagnosed.
    QSignalSpy diagnosed(panel, &QVDiagnosisPanel::runDiagnosed);
    int status = -1;
    clickRunAndWait(&status);
    QCOMPARE(status, 0); // the tool itself said it went well
    QTRY_VERIFY_WITH_TIMEOUT(diagnosed.size() > 0, 60000);
    auto *statusLine = m_window->findChild<QLabel *>(QStringLiteral("statusLine"));
    // The failure comes from checking the output, not from the exit code. The status text, the
    // look, a log line and a panel label named for this diagnosis all report it.
    QCOMPARE(statusLine->text(), QStringLiteral("Failed: the output does not verify, although its input did"));
    QCOMPARE(m_console->statusLook(), ViewController::StatusLook::Failure);
    QVERIFY(logText().contains(QStringLiteral("does not verify, although its input ") + input + QStringLiteral(" did")));
    QVERIFY(panel->findChild<QLabel *>(QStringLiteral("diagnosis-output-does-not-verify")));
}

void TestViewController::swap_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("swappedSource");
    QTest::addColumn<QString>("swappedTarget");

    // {d} is the test's folder, where a/b/, c/ and c/d.apk exist.
    QTest::newRow("folder and file") << "{d}/a/b/" << "{d}/c/d.apk" << "{d}/c/d.apk" << "{d}/a/b";
    // A lone slash becomes an empty target once its slash is dropped.
    QTest::newRow("a lone slash") << "/" << "{d}/c/d.apk" << "{d}/c/d.apk" << "";
    // Only one slash goes: a// becomes a/, and c/ becomes c.
    QTest::newRow("one slash only") << "{d}/a//" << "{d}/c/" << "{d}/c" << "{d}/a/";
}

void TestViewController::swap()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, swappedSource);
    QFETCH(QString, swappedTarget);
    source = placed(source);
    target = placed(target);
    swappedSource = placed(swappedSource);
    swappedTarget = placed(swappedTarget);
    // The folders and the empty APK the rows name are made before any path is typed.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("a/b"))));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("c"))));
    QVERIFY(QFile(m_dir.filePath(QStringLiteral("c/d.apk"))).open(QIODevice::WriteOnly));

    // zipalign on an empty file ends at once with its own complaint.
    clickChoice(QStringLiteral("func4"));
    QTest::keyClicks(m_console->sourceField(), source);
    // The target derived from the typed source is cleared, and the row's target is typed in its
    // place.
    m_console->targetField()->clear();
    QTest::keyClicks(m_console->targetField(), target);
    QTest::mouseClick(button("swapButton"), Qt::LeftButton);
    QCOMPARE(m_console->sourceField()->text(), swappedSource);
    QCOMPARE(m_console->targetField()->text(), swappedTarget);

    // The next run uses what the fields show; without a target, or with a folder as the
    // source, there is no run to make.
    QCOMPARE(m_console->qvCmd()->inPath(), swappedSource);
    QCOMPARE(m_console->qvCmd()->outPath(), swappedTarget);
    // With Run off, the test checks why and ends: either the target is empty or the source is a
    // folder.
    if (!button("runButton")->isEnabled()) {
        QVERIFY(swappedTarget.isEmpty() || QFileInfo(swappedSource).isDir());
        return;
    }
    QSignalSpy started(QVTaskUtils::events(), &QVTaskEvents::taskStarted);
    clickRunAndWait();
    QCOMPARE(started.size(), 1);
    // The started command line ends with the swapped paths, each quoted as one shell word.
    QVERIFY(started.constFirst().at(1).toString().endsWith(
        QStringLiteral("-f -v 4 ") + QVShellWord::quote(swappedSource) + QStringLiteral("  ")
        + QVShellWord::quote(swappedTarget)));
}

void TestViewController::inspectorLeavesTheBadgingCommandAlone()
{
    // Badging writes its output to the log.
    clickChoice(QStringLiteral("func50"));
    QTest::keyClicks(m_console->sourceField(), m_apk);

    // The inspector scans another APK in between.
    AppInfoViewController *inspector = m_window->inspector();
    QVERIFY(inspector);
    QSignalSpy scanned(inspector, &AppInfoViewController::scanFinished);
    inspector->filePath()->setText(TestSupport::fixture(QStringLiteral("labels.apk")));
    // The inspector scans a different APK, and the test waits up to a minute for its scanFinished.
    inspector->scanInfo();
    QVERIFY(scanned.wait(60000));
    QCOMPARE(inspector->packageName()->text(), QStringLiteral("com.example.labels"));

    // The console's Badging run reads what its Source field shows.
    QSignalSpy started(QVTaskUtils::events(), &QVTaskEvents::taskStarted);
    clickRunAndWait();
    QCOMPARE(started.size(), 1);
    const QString line = started.constFirst().at(1).toString();
    // Only the console's own source appears in the command.
    QVERIFY2(line.contains(QVShellWord::quote(m_apk)) && !line.contains(QStringLiteral("labels.apk")),
             qPrintable(line));
    QVERIFY(logText().contains(QStringLiteral("package: name='com.example.hello'")));
}

void TestViewController::clearDuringRunKeepsTheRest()
{
    // The scripted zipalign prints before and then waits until its source file has content.
    openWindow(slowToolFolder());
    const QString go = m_dir.filePath(QStringLiteral("go-on.apk"));
    // The source starts empty, so the tool halts after printing before.
    QVERIFY(QFile(go).open(QIODevice::WriteOnly | QIODevice::Truncate));
    clickChoice(QStringLiteral("func4"));
    QTest::keyClicks(m_console->sourceField(), go);
    QSignalSpy finished(QVTaskUtils::events(), &QVTaskEvents::taskFinished);
    QTest::mouseClick(button("runButton"), Qt::LeftButton);
    QTRY_VERIFY(logText().contains(QStringLiteral("before\n")));

    // Clear is pressed in the middle of the run.
    QTest::mouseClick(button("clearButton"), Qt::LeftButton);
    QCOMPARE(logText(), QString());
    QFile goOn(go);
    QVERIFY(goOn.open(QIODevice::WriteOnly));
    // Writing content into the source lets the script go on, end its child and print after.
    goOn.write("go");
    goOn.close();
    int status = -1;
    QVERIFY(waitForRun(finished, &status));
    QCOMPARE(status, 0);
    // Everything printed before the clear is gone, including the start tags, the command and
    // before; only what came after the clear stays.
    QCOMPARE(logText(), QStringLiteral("after\n") + QVWraskUtils::splitEndTag());
}

void TestViewController::exportWritesTheLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("chosen");

    // Each row gives the text put in the log and the file name the save hook answers. A null name
    // stands for a cancelled dialog.
    QTest::newRow("ascii") << "I: Using Apktool\nI: Copying original files...\n" << "log one.txt";
    QTest::newRow("beyond ascii") << "Grüße – 日本語 ✓ 😀\nline two" << "log two.txt";
    QTest::newRow("cancelled") << "nothing is written" << QString();
}

void TestViewController::exportWritesTheLog()
{
    QFETCH(QString, text);
    QFETCH(QString, chosen);

    // printToolLog reaches the log through the event loop, hence QTRY.
    QVTaskUtils::printToolLog(text);
    QTRY_COMPARE(logText(), text);
    QString proposed;
    QVTypeList types;
    const QString path = chosen.isNull() ? QString() : m_dir.filePath(chosen);
    // The save hook records the proposed name and file types, then answers the row's path.
    QVFileUiUtils::setDialogHooksForTesting(
        {{}, [&](bool, const QString &name, const QVTypeList &fileType) {
             proposed = name;
             types = fileType;
             return path;
         },
         {}});
    QTest::mouseClick(button("exportButton"), Qt::LeftButton);
    // The proposed name is Log- followed by five two-digit groups, separated by slashes and one
    // dash.
    QVERIFY(QRegularExpression(QStringLiteral("^Log-\\d\\d/\\d\\d/\\d\\d-\\d\\d/\\d\\d$")).match(proposed).hasMatch());
    QCOMPARE(types, QVTypeList(QStringList{QStringLiteral("txt")}));
    // Neither a save nor a cancel shows a message box.
    QVERIFY(!m_window->findChild<QMessageBox *>());
    if (path.isNull())
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds exactly the log text, as UTF-8 bytes.
    QCOMPARE(file.readAll(), text.toUtf8());
}

void TestViewController::exportFailureSaysSo()
{
    QVTaskUtils::printToolLog(QStringLiteral("some output\n"));
    QTRY_VERIFY(!logText().isEmpty());
    // A path inside a folder that does not exist, so the write fails.
    const QString path = m_dir.filePath(QStringLiteral("no such folder/log.txt"));
    QVFileUiUtils::setDialogHooksForTesting({{}, [&](bool, const QString &, const QVTypeList &) { return path; }, {}});
    QTest::mouseClick(button("exportButton"), Qt::LeftButton);
    // The failure is shown in a message box with this object name. The box names the path, and no
    // file is left behind.
    auto *box = m_window->findChild<QMessageBox *>(QStringLiteral("exportFailedMessage"));
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QVERIFY(box->text().contains(path));
    QVERIFY(!QFileInfo::exists(path));
    // Closed here so it does not stay open into cleanup.
    box->close();
}

void TestViewController::permissionCheckBoxSetsTheSwitch()
{
    QCheckBox *box = m_console->defaultPermission();
    // Each click flips both the box and the permission switch.
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!box->isChecked());
    QVERIFY(!QVAppConfig::isPermissionSwitch());
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(QVAppConfig::isPermissionSwitch());
}

void TestViewController::stop_data()
{
    QTest::addColumn<bool>("byShortcut");
    QTest::newRow("Stop button") << false;
    QTest::newRow("Ctrl+.") << true;
}

void TestViewController::stop()
{
    QFETCH(bool, byShortcut);

    // The run will hang until it is stopped, because its source never gets content.
    const QString pidFile = openWithHangingRunReady();
    QPushButton *stopButton = button("stopButton");
    // Stop is off until a run starts and on straight after the click.
    QVERIFY(!stopButton->isEnabled());
    auto *status = m_window->findChild<QLabel *>(QStringLiteral("statusLine"));

    QSignalSpy started(QVTaskUtils::events(), &QVTaskEvents::taskStarted);
    QSignalSpy finished(QVTaskUtils::events(), &QVTaskEvents::taskFinished);
    QTest::mouseClick(button("runButton"), Qt::LeftButton);
    QVERIFY(stopButton->isEnabled());
    // The status line shows the running time from the first moment, starting at 0 s.
    QCOMPARE(status->text(), QStringLiteral("Running… 0 s"));
    // The started spy may already hold the signal from the click.
    QVERIFY(started.size() == 1 || started.wait(60000));
    // However long the tool takes to say something, the status line counts the seconds.
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("before\n")), 60000);
    // Running… followed by a count of one second or more. Being static, the pattern is built only
    // once.
    static const QRegularExpression counting(QStringLiteral("^Running… [1-9][0-9]* s$"));
    QTRY_VERIFY_WITH_TIMEOUT(counting.match(status->text()).hasMatch(), 60000);
    QFile pid(pidFile);
    QVERIFY(pid.open(QIODevice::ReadOnly));
    const QByteArray child = pid.readAll().trimmed();
    // The child's pid, read from the pid file, must be a live process in /proc before the stop.
    QVERIFY(QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(child)));

    if (byShortcut) {
        // The shortcut is sent through the active window.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTest::keyClick(m_window.get(), Qt::Key_Period, Qt::ControlModifier);
    } else {
        QTest::mouseClick(stopButton, Qt::LeftButton);
    }
    bool stopped = false;
    QVERIFY(waitForRun(finished, nullptr, &stopped));
    // The run ends flagged as stopped, with its end tag written. after was never printed, because
    // the script was ended while it waited.
    QVERIFY(stopped);
    QVERIFY(logText().endsWith(QVWraskUtils::splitEndTag()));
    QVERIFY(!logText().contains(QStringLiteral("after")));
    QVERIFY(status->text().startsWith(QStringLiteral("Stopped after ")));
    QCOMPARE(m_console->statusLook(), ViewController::StatusLook::Failure);
    QVERIFY(!stopButton->isEnabled());
    // The tool's own child went with it: gone, or a zombie nobody has reaped yet.
    const auto gone = [&] {
        // /proc/<pid>/stat gives the process state after the closing parenthesis of the command
        // name, and ") Z " marks a zombie.
        QFile stat(QStringLiteral("/proc/") + QString::fromLatin1(child) + QStringLiteral("/stat"));
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    };
    // Polled, since the child can take a moment to go.
    QTRY_VERIFY(gone());
}

void TestViewController::missingToolFilesAreMarked()
{
    const QString folder = m_dir.filePath(QStringLiteral("sparse resources"));
    // A folder from which the checks below expect zipalign and apktool.jar to be missing.
    TestSupport::fakeResourceFolder(folder, {QStringLiteral("zipalign"), QStringLiteral("apktool.jar")});
    openWindow(folder);

    QAbstractButton *align = choice(QStringLiteral("func4"));
    // A choice whose tool is missing gets an icon and a tooltip naming the missing file. Decode,
    // with shakaapktool chosen, has neither.
    QVERIFY(!align->icon().isNull());
    QVERIFY(align->toolTip().contains(QStringLiteral("Missing from the resource folder: zipalign")));
    QAbstractButton *decode = choice(QStringLiteral("func1"));
    QVERIFY(decode->icon().isNull());
    QVERIFY(!decode->toolTip().contains(QStringLiteral("Missing")));

    // With apktool chosen, decode and build need apktool.jar, which is missing.
    clickChoice(QStringLiteral("apktool"));
    // The marks follow the apktool choice. With apktool chosen, decode and build are marked; back
    // on shakaapktool, decode is clear again.
    QVERIFY(!decode->icon().isNull());
    QVERIFY(decode->toolTip().contains(QStringLiteral("apktool.jar")));
    QVERIFY(!choice(QStringLiteral("func2"))->icon().isNull());
    clickChoice(QStringLiteral("shakaapktool"));
    QVERIFY(decode->icon().isNull());

    // Run cannot do anything without the tool: it is off, and says why.
    clickChoice(QStringLiteral("func4"));
    QTest::keyClicks(m_console->sourceField(), m_apk);
    QPushButton *run = button("runButton");
    QVERIFY(!run->isEnabled());
    QVERIFY2(run->toolTip().contains(QStringLiteral("Missing from the resource folder ") + folder
                                     + QStringLiteral(": zipalign")),
             qPrintable(run->toolTip()));
    QSignalSpy started(QVTaskUtils::events(), &QVTaskEvents::taskStarted);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Ctrl+R with Run off starts nothing. Instead it explains in the status line, with the warning
    // look.
    QTest::keyClick(m_window.get(), Qt::Key_R, Qt::ControlModifier);
    auto *status = m_window->findChild<QLabel *>(QStringLiteral("statusLine"));
    QVERIFY2(status->text().startsWith(QStringLiteral("Cannot run: Missing from the resource folder")),
             qPrintable(status->text()));
    QVERIFY(status->text().endsWith(QStringLiteral("zipalign")));
    QCOMPARE(m_console->statusLook(), ViewController::StatusLook::Warning);
    // Events are processed once, so a queued start would show in the spy.
    QCoreApplication::processEvents();
    QCOMPARE(started.size(), 0);
    // The log says once what is missing, and where.
    QTRY_COMPARE(logText(), QStringLiteral("Not started: zipalign is missing from the resource folder %1.\n").arg(folder));
    QVERIFY(m_console->runningTasks().isEmpty());
}

void TestViewController::refusedRuns_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("sourceName");
    QTest::addColumn<QString>("line");
    // A resource folder that does not exist. Every file the signing function needs is reported
    // missing at once.
    const QString none = m_dir.filePath(QStringLiteral("no such folder"));
    QTest::newRow("no resource folder")
        << none << "func3" << QByteArray("a.apk")
        << "Not started: signapk.jar, testkey.x509.pem and testkey.pk8 are missing: the resource folder " + none
               + " does not exist.";
    // The source file's name holds a byte that is not valid UTF-8, and %1 is the path as Qt
    // decoded it.
    QTest::newRow("source name not UTF-8")
        << TestSupport::resourcesDir() << "func4" << QByteArray("caf\xe9.apk")
        << "Not started: the source path %1 names no file: its name is not valid UTF-8 and U+FFFD stands in place "
           "of the bytes; rename the file and choose it again.";
}

void TestViewController::refusedRuns()
{
    QFETCH(QString, folder);
    QFETCH(QString, key);
    QFETCH(QByteArray, sourceName);
    QFETCH(QString, line);
    openWindow(folder);
    clickChoice(key);
    // The file exists under its own bytes; the dialog hands over the name Qt decoded.
    const QByteArray raw = QFile::encodeName(m_dir.path()) + '/' + sourceName;
    // POSIX open takes the raw bytes. The decoded name would spell a different file.
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    // The decoded name has U+FFFD in place of the byte, so it names no file on disk.
    const QString chosen = QFile::decodeName(raw);
    QVFileUiUtils::setDialogHooksForTesting({[chosen](qint64, const QVTypeList &) { return chosen; }, {}, {}});
    QTest::mouseClick(button("chooseButton"), Qt::LeftButton);
    QCOMPARE(m_console->sourceField()->text(), chosen);

    QSignalSpy started(QVTaskUtils::events(), &QVTaskEvents::taskStarted);
    // runTaskWithCmd returns 0 when the run is refused.
    QCOMPARE(m_console->runTaskWithCmd(), 0u);
    const bool removed = ::unlink(raw.constData()) == 0; // a name QTemporaryDir cannot spell
    // The log holds only the row's message, with the decoded path put in for %1, followed by a
    // newline.
    QTRY_COMPARE(logText(), (line.contains(u"%1") ? line.arg(chosen) : line) + QLatin1Char('\n'));
    QCoreApplication::processEvents();
    QCOMPARE(started.count(), 0);
    QVERIFY(m_console->runningTasks().isEmpty());
    QVERIFY(removed);
}

void TestViewController::permissionToolTipPromisesWhatIsShown()
{
    // The inspector shows a permission's title and what it grants, never its level.
    const QString tip = m_console->defaultPermission()->toolTip();
    QVERIFY2(tip.contains(QStringLiteral("title")) && tip.contains(QStringLiteral("grants")), qPrintable(tip));
    // Case-insensitive, so the word appears in no form at all.
    QVERIFY2(!tip.contains(QStringLiteral("level"), Qt::CaseInsensitive), qPrintable(tip));
}

void TestViewController::dropSetsTheSource_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("a local file") << QList<QUrl>{QUrl()} << true;
    QTest::newRow("a web address") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/a.apk"))} << false;
    // Only a single local file is taken; a web address or two files are refused.
    QTest::newRow("two files") << QList<QUrl>{QUrl(), QUrl()} << false;
}

void TestViewController::dropSetsTheSource()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, accepted);
    // The empty URLs in the rows are replaced with the local file URL of the copied APK before the
    // events are built.
    for (QUrl &url : urls) {
        if (url.isEmpty())
            url = QUrl::fromLocalFile(m_apk);
    }
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint where = m_console->rect().center();
    QWidget *highlight = m_console->findChild<QWidget *>(QStringLiteral("dropHighlight"));
    QVERIFY(highlight);
    // Enter and drop events are sent straight to the console; no real drag takes place.
    QDragEnterEvent enter(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_console, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    // Highlighted while something it takes is over it.
    QCOMPARE(highlight->isVisible(), accepted);
    QDropEvent drop(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_console, &drop);
    // The drop hides the highlight whether or not it was accepted.
    QVERIFY(!highlight->isVisible());
    if (accepted) {
        // An accepted drop acts like typing the path: the source, the derived target and the
        // command's input all follow it.
        QCOMPARE(m_console->sourceField()->text(), m_apk);
        QCOMPARE(m_console->targetField()->text(), m_dir.filePath(QStringLiteral("my apps/hello-O/")));
        QCOMPARE(m_console->qvCmd()->inPath(), m_apk);
    } else {
        // A refused drop leaves the source empty.
        QCOMPARE(m_console->sourceField()->text(), QString());
    }
}

void TestViewController::shortcuts_data()
{
    QTest::addColumn<QKeyCombination>("keys");
    QTest::addColumn<bool>("inSourceField");
    QTest::addColumn<QString>("action");

    // inSourceField picks where the key is pressed: in the source field or in the log.
    QTest::newRow("Ctrl+O chooses") << (Qt::CTRL | Qt::Key_O) << true << "choose";
    QTest::newRow("Ctrl+R runs") << (Qt::CTRL | Qt::Key_R) << true << "run";
    QTest::newRow("Ctrl+Return runs") << (Qt::CTRL | Qt::Key_Return) << false << "run";
    QTest::newRow("Ctrl+L clears") << (Qt::CTRL | Qt::Key_L) << true << "clear";
    // In a text field Ctrl+K keeps its editing meaning (delete to the end of the line).
    QTest::newRow("Ctrl+K clears") << (Qt::CTRL | Qt::Key_K) << false << "clear";
    QTest::newRow("Ctrl+S exports") << (Qt::CTRL | Qt::Key_S) << false << "export";
}

void TestViewController::shortcuts()
{
    QFETCH(QKeyCombination, keys);
    QFETCH(bool, inSourceField);
    QFETCH(QString, action);

    bool opened = false;
    bool saved = false;
    // Both dialog hooks record that they were called and answer an empty path, as a cancelled
    // dialog would.
    QVFileUiUtils::setDialogHooksForTesting({[&](qint64, const QVTypeList &) {
                                               opened = true;
                                               return QString();
                                           },
                                           [&](bool, const QString &, const QVTypeList &) {
                                               saved = true;
                                               return QString();
                                           },
                                           {}});
    // Align with the APK as source, so Run has everything it needs.
    clickChoice(QStringLiteral("func4"));
    QTest::keyClicks(m_console->sourceField(), m_apk);
    // Earlier log text, so that a clear can be seen.
    QVTaskUtils::printToolLog(QStringLiteral("earlier output\n"));
    QTRY_VERIFY(!logText().isEmpty());
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QWidget *focus = inSourceField ? static_cast<QWidget *>(m_console->sourceField())
                                   : m_console->cmdLogArea();
    focus->setFocus();
    QTRY_VERIFY(focus->hasFocus());

    QSignalSpy finished(QVTaskUtils::events(), &QVTaskEvents::taskFinished);
    // The QKeyCombination is split back into key and modifiers for keyClick.
    QTest::keyClick(focus, keys.key(), keys.keyboardModifiers());
    if (action == u"choose") {
        QVERIFY(opened);
    } else if (action == u"export") {
        QVERIFY(saved);
    } else if (action == u"clear") {
        QCOMPARE(logText(), QString());
    } else {
        QVERIFY(waitForRun(finished));
        // The run's log begins with the start tag followed by the echoed zipalign command.
        QVERIFY(logText().contains(QVWraskUtils::splitStartTag() + QStringLiteral(" '/zipalign'")));
    }
}

void TestViewController::closingTheWindowQuits()
{
    // The delegate is created before the loop runs and destroyed when the test returns.
    AppDelegate delegate(qApp);
    QVERIFY(QApplication::quitOnLastWindowClosed());
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // Queued with no delay, so the close happens once execUntilQuit has the loop running.
    QTimer::singleShot(0, m_window.get(), [this] { m_window->close(); });
    // Quitting on the last window's close ends the loop with 0, not with the guard's 99.
    QCOMPARE(execUntilQuit(), 0);
    QCOMPARE(lastClosed.size(), 1);
}

void TestViewController::closingDuringARunAsksFirst_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("cancelled") << false;
    QTest::newRow("confirmed") << true;
}

void TestViewController::closingDuringARunAsksFirst()
{
    QFETCH(bool, confirm);
    const QString pidFile = openWithHangingRunReady();
    QSignalSpy finished(QVTaskUtils::events(), &QVTaskEvents::taskFinished);
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    QTest::mouseClick(button("runButton"), Qt::LeftButton);
    QTRY_VERIFY(logText().contains(QStringLiteral("before\n")));
    QFile pid(pidFile);
    QVERIFY(pid.open(QIODevice::ReadOnly));
    const qint64 child = pid.readAll().trimmed().toLongLong();
    // The tool's child is alive before the close is tried.
    QVERIFY(!TestSupport::processGone(child));

    // The close button, as a user would.
    QTest::mouseClick(m_window->closeButton(), Qt::LeftButton);
    QMessageBox *question = nullptr;
    // The question box is found among the window's children and polled until it is shown.
    QTRY_VERIFY((question = m_window->findChild<QMessageBox *>()) && question->isVisible());
    QCOMPARE(question->text(), QStringLiteral("Quit while a tool is running?"));
    QVERIFY(m_window->isVisible());
    // While the question is open, the window stays and the run keeps going.
    QCOMPARE(m_console->runningTasks().size(), 1);

    if (!confirm) {
        // Cancel keeps the window, the run and the child as they were, and no last-window signal
        // is sent.
        QTest::mouseClick(question->button(QMessageBox::Cancel), Qt::LeftButton);
        QTRY_VERIFY(!m_window->findChild<QMessageBox *>());
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_console->runningTasks().size(), 1);
        QVERIFY(!TestSupport::processGone(child));
        QCOMPARE(lastClosed.size(), 0);
        return;
    }
    // The confirming button is found by its object name.
    auto *quit = question->findChild<QAbstractButton *>(QStringLiteral("quitButton"));
    QVERIFY(quit);
    AppDelegate delegate(qApp);
    QTest::mouseClick(quit, Qt::LeftButton);
    // The run is stopped, then the window closes, which quits.
    QCOMPARE(execUntilQuit(), 0);
    QCOMPARE(lastClosed.size(), 1);
    // Exactly one run finished, flagged as stopped, and its end tag was written before the window
    // went.
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().at(2).toBool());
    QVERIFY(logText().endsWith(QVWraskUtils::splitEndTag()));
    QVERIFY(!m_window->isVisible());
    QCOMPARE(QVTaskUtils::runningTaskCount(), 0);
    // The child is reaped or gone within ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(child), 10000);
}

void TestViewController::runEnabledOnlyWhenReady_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("source"); // {d}: the test's folder; {apk}: the fixture APK
    QTest::addColumn<bool>("clearTarget");
    QTest::addColumn<QString>("missing"); // what the tooltip and Ctrl+R say; empty: Run is on

    // The reasons are checked as substrings of the tooltip; an empty reason means Run is on.
    QTest::newRow("no source") << "func1" << "" << false << "Choose a source file or folder.";
    QTest::newRow("a source that does not exist") << "func1" << "{d}/gone.apk" << false
                                                 << "The source does not exist: {d}/gone.apk";
    QTest::newRow("an APK to decode") << "func1" << "{apk}" << false << "";
    // Build takes a folder, decode takes .apk and func5 takes .dex or .apk, so a folder fits only
    // build.
    QTest::newRow("an APK to build") << "func2" << "{apk}" << false
                                     << "The source does not fit this function, which takes a folder.";
    QTest::newRow("a folder to build") << "func2" << "{d}/project/" << false << "";
    QTest::newRow("a folder to decode") << "func1" << "{d}/project" << false
                                        << "The source does not fit this function, which takes .apk.";
    QTest::newRow("dex to jar takes either") << "func5" << "{d}/project" << false
                                             << "The source does not fit this function, which takes .dex or .apk.";
    // func6 and func50 write no target file, so Run is on without one.
    QTest::newRow("decompiling needs no target") << "func6" << "{d}/classes.jar" << false << "";
    QTest::newRow("badging needs no target") << "func50" << "{apk}" << false << "";
    // Align, with its target deleted by the user, needs a target.
    QTest::newRow("target cleared") << "func4" << "{apk}" << true << "Give a target path.";
}

void TestViewController::runEnabledOnlyWhenReady()
{
    QFETCH(QString, function);
    QFETCH(QString, source);
    QFETCH(bool, clearTarget);
    QFETCH(QString, missing);
    // {d} is replaced first, then {apk}.
    source = placed(source).replace(QStringLiteral("{apk}"), m_apk);
    missing = placed(missing);
    // The folder and the jar the rows name exist for every row.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("project"))));
    QVERIFY(QFile(m_dir.filePath(QStringLiteral("classes.jar"))).open(QIODevice::WriteOnly));

    clickChoice(function);
    QTest::keyClicks(m_console->sourceField(), source);
    if (clearTarget) {
        // The field is cleared with select-all and Delete, the way a user clears it, rather than
        // with setText.
        m_console->targetField()->setFocus();
        m_console->targetField()->selectAll();
        QTest::keyClick(m_console->targetField(), Qt::Key_Delete);
        QCOMPARE(m_console->targetField()->text(), QString());
    }
    QPushButton *run = button("runButton");
    QCOMPARE(run->isEnabled(), missing.isEmpty());
    // The tooltip begins the same way whether or not Run is on, and Not ready appears only when it
    // is off.
    QVERIFY(run->toolTip().startsWith(QStringLiteral("Run the chosen function")));
    if (missing.isEmpty()) {
        QVERIFY(!run->toolTip().contains(QStringLiteral("Not ready")));
        return;
    }
    QVERIFY2(run->toolTip().contains(missing), qPrintable(run->toolTip()));

    // Ctrl+R says the same in the status line, and nothing runs.
    QSignalSpy started(QVTaskUtils::events(), &QVTaskEvents::taskStarted);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key_R, Qt::ControlModifier);
    auto *status = m_window->findChild<QLabel *>(QStringLiteral("statusLine"));
    // The status line shows the same reason after Cannot run:, with the warning look and its icon.
    QCOMPARE(status->text(), QStringLiteral("Cannot run: ") + missing);
    QCOMPARE(m_console->statusLook(), ViewController::StatusLook::Warning);
    QVERIFY(m_window->findChild<QLabel *>(QStringLiteral("statusIcon"))->isVisible());
    // Calling runTaskWithCmd directly is refused as well, and returns 0.
    QCOMPARE(m_console->runTaskWithCmd(), quint64(0));
    QCoreApplication::processEvents();
    QCOMPARE(started.size(), 0);
    // The log stays empty, since nothing started.
    QCOMPARE(logText(), QString());
}

void TestViewController::replaceQuestion_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("loss"); // in the details
    QTest::addColumn<bool>("replace");

    // For decode the question names the folder and warns about edited files; for align it names
    // the file.
    QTest::newRow("decode into an edited project: no") << "func1" << "Replace the folder “hello-O”?"
                                                       << "every file edited or added in it is lost" << false;
    QTest::newRow("align over a file: no") << "func4" << "Replace “hello-Z.apk”?" << "overwrites it" << false;
    QTest::newRow("align over a file: yes") << "func4" << "Replace “hello-Z.apk”?" << "overwrites it" << true;
}

void TestViewController::replaceQuestion()
{
    QFETCH(QString, function);
    QFETCH(QString, question);
    QFETCH(QString, loss);
    QFETCH(bool, replace);

    clickChoice(function);
    QTest::keyClicks(m_console->sourceField(), m_apk);
    // cleanPath drops the decode target's trailing slash, to match the path in the question's
    // details.
    const QString target = QDir::cleanPath(m_console->targetField()->text());
    // What the user has there: an edited project, or an earlier output.
    const QString kept = function == u"func1" ? target + QStringLiteral("/edited.smali") : target;
    // The folder, or the file's parent folder, is made, and then the user's own bytes are written
    // there.
    QVERIFY(QDir().mkpath(QFileInfo(kept).absolutePath()));
    QFile mine(kept);
    QVERIFY(mine.open(QIODevice::WriteOnly | QIODevice::Truncate));
    mine.write("my own work");
    mine.close();

    QStringList asked;
    // This hook replaces the one init set. It records the question and details and answers the
    // row's choice without remembering it.
    ViewController::setReplaceQuestionForTesting([&](const QString &q, const QString &details) {
        asked << q << details;
        return ViewController::ReplaceAnswer{replace, false};
    });
    QSignalSpy started(QVTaskUtils::events(), &QVTaskEvents::taskStarted);
    QSignalSpy finished(QVTaskUtils::events(), &QVTaskEvents::taskFinished);
    QTest::mouseClick(button("runButton"), Qt::LeftButton);
    // The question is asked during the click, before any run starts, so two strings are recorded.
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.at(0), question);
    QVERIFY2(asked.at(1).contains(target) && asked.at(1).contains(loss), qPrintable(asked.at(1)));
    if (!replace) {
        // Nothing ran and nothing was touched.
        QCoreApplication::processEvents();
        QCOMPARE(started.size(), 0);
        QCOMPARE(logText(), QString());
        // A no leaves the status line starting with Not run and the file's content untouched.
        QVERIFY(m_window->findChild<QLabel *>(QStringLiteral("statusLine"))->text().startsWith(
            QStringLiteral("Not run")));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("my own work"));
        return;
    }
    int status = -1;
    QVERIFY(waitForRun(finished, &status));
    QCOMPARE(status, 0);
    // A yes lets the run overwrite the target, and the new file is larger than the 11 bytes
    // written before.
    QVERIFY(QFileInfo(target).size() > QByteArray("my own work").size());
}

void TestViewController::replaceAnswerRememberedForTheSession()
{
    clickChoice(QStringLiteral("func4"));
    QTest::keyClicks(m_console->sourceField(), m_apk);
    // An existing file at the target, so the run has something to replace.
    QVERIFY(QFile(m_console->targetField()->text()).open(QIODevice::WriteOnly));
    int asked = 0;
    ViewController::setReplaceQuestionForTesting([&](const QString &, const QString &) {
        ++asked;
        // The second member is true, so the answer is kept for the session and the second run is
        // not asked.
        return ViewController::ReplaceAnswer{true, true};
    });
    QVERIFY(clickRunAndWait());
    QCOMPARE(asked, 1);
    QVERIFY(clickRunAndWait());
    QCOMPARE(asked, 1);
}

void TestViewController::failedRunLooksFailed()
{
    auto *status = m_window->findChild<QLabel *>(QStringLiteral("statusLine"));
    auto *icon = m_window->findChild<QLabel *>(QStringLiteral("statusIcon"));
    // The status text colour before any run, kept for comparing later.
    const QColor normal = status->palette().color(QPalette::WindowText);
    QVERIFY(!icon->isVisible());

    // zipalign on a file that is no archive fails.
    const QString broken = m_dir.filePath(QStringLiteral("broken-too.apk"));
    // An empty file is not an archive, so zipalign exits non-zero.
    QVERIFY(QFile(broken).open(QIODevice::WriteOnly));
    clickChoice(QStringLiteral("func4"));
    QTest::keyClicks(m_console->sourceField(), broken);
    int exitStatus = 0;
    QVERIFY(clickRunAndWait(&exitStatus));
    QVERIFY(exitStatus != 0);
    // The status line names the exit status and the elapsed time.
    QVERIFY2(status->text().startsWith(QStringLiteral("Failed (exit %1) after ").arg(exitStatus)),
             qPrintable(status->text()));
    QCOMPARE(m_console->statusLook(), ViewController::StatusLook::Failure);
    QVERIFY(icon->isVisible());
    QVERIFY(!icon->pixmap().isNull());
    const QColor failed = status->palette().color(QPalette::WindowText);
    QVERIFY(failed != normal);
    // Red here means the red channel is more than twice the green.
    QVERIFY(failed.red() > 2 * failed.green());

    // Success is quiet again.
    m_console->sourceField()->clear();
    QTest::keyClicks(m_console->sourceField(), m_apk);
    QVERIFY(clickRunAndWait(&exitStatus));
    QCOMPARE(exitStatus, 0);
    QVERIFY(status->text().startsWith(QStringLiteral("Finished (exit 0) in ")));
    QCOMPARE(m_console->statusLook(), ViewController::StatusLook::Quiet);
    QVERIFY(!icon->isVisible());
    // A successful run restores the normal text colour.
    QCOMPARE(status->palette().color(QPalette::WindowText), normal);
}

void TestViewController::returnInSourceRuns()
{
    clickChoice(QStringLiteral("func4"));
    QTest::keyClicks(m_console->sourceField(), m_apk);
    QSignalSpy finished(QVTaskUtils::events(), &QVTaskEvents::taskFinished);
    // Return in the source field starts the run, like the Run button.
    QTest::keyClick(m_console->sourceField(), Qt::Key_Return);
    int status = -1;
    QVERIFY(waitForRun(finished, &status));
    QCOMPARE(status, 0);
    // The command shown has the quoted source right after -f -v 4.
    QVERIFY(logText().contains(QStringLiteral("'/zipalign' -f -v 4 ") + QVShellWord::quote(m_apk)));
}

void TestViewController::tabOrderReadsTopToBottom()
{
    QTest::keyClicks(m_console->sourceField(), m_apk);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // The walk starts at the decode choice, entered as Tab would enter it.
    QWidget *first = choice(QStringLiteral("func1"));
    first->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(first->hasFocus());
    // Each group of choices is one stop (the arrow keys move within it); Stop is off
    // while nothing runs, so Tab passes it by; the log comes last, then round again.
    const QStringList expected{"funcDecode",   "apktool group", "apktoolMenuButton", "permissionCheck",
                               "keyChoice",    "pageSizeChoice", "v4Check",          "newKeyButton",
                               "sourceField",  "chooseButton",  "recentButton",      "targetField",
                               "showButton",   "swapButton",    "runButton",         "clearButton",
                               "exportButton", "cmdLogArea"};
    QStringList visited{first->objectName()};
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        // Any of the apktool buttons is recorded as apktool group, because which one takes focus
        // is not what this test checks.
        const bool apktool = m_console->apktoolChoices()->buttons().contains(qobject_cast<QAbstractButton *>(focus));
        visited << (apktool ? QStringLiteral("apktool group") : focus->objectName());
    }
    QCOMPARE(visited, expected);
    // Shift+Tab walks back the same way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    // Back-tab from the log lands on Export.
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("exportButton"));
    // Within the functions, the arrow keys move and choose.
    first->setFocus(Qt::TabFocusReason);
    QTest::keyClick(first, Qt::Key_Right);
    // The right arrow moves focus from decode to build.
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("funcBuild"));
}

// Round the whole window: every stop is a control the user sees, in the order of the
// screen, and a group of choices is entered at its checked one, from either side.
void TestViewController::tabWalksTheScreen()
{
    QTest::keyClicks(m_console->sourceField(), m_apk);
    clickChoice(QStringLiteral("func4"));
    clickChoice(QStringLiteral("apktool"));
    clickChoice(QStringLiteral("shakaapktool"));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // The walk starts at the permission check box and must come back to it.
    QWidget *start = m_console->defaultPermission();
    start->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(start->hasFocus());
    const QStringList expected{"permissionCheck", "keyChoice",   "pageSizeChoice", "v4Check",      "newKeyButton",
                               "sourceField",     "chooseButton", "recentButton",  "targetField",  "showButton",
                               "swapButton",      "runButton",    "clearButton",   "exportButton", "cmdLogArea",
                               "qt_tabwidget_tabbar", "funcAlign", "shakaApktoolChoice", "apktoolMenuButton"};
    QStringList visited;
    QWidget *focus = start;
    // Each stop must be visible. Tab is pressed on whatever has focus at that moment.
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY2(focus->isVisible(), qPrintable(focus->objectName()));
        visited << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
        focus = QApplication::focusWidget();
        QVERIFY(focus);
    }
    QCOMPARE(visited.join(u' '), expected.join(u' '));
    // After 19 Tabs the focus is back where it started, one full round.
    QCOMPARE(focus, start);
    // Back into the groups from below: again at the checked choice.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("apktoolMenuButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("shakaApktoolChoice"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("funcAlign"));
    // The first choice checked, entered from below; the last one, from above.
    clickChoice(QStringLiteral("apktool"));
    clickChoice(QStringLiteral("func50"));
    // From the menu button, back-tab enters the apktool group at apktool, now checked, and then
    // the functions at badging.
    m_console->apktoolMenuButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("apktoolChoice"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("funcBadging"));
    // Tab forward from the tab bar also reaches the functions at badging.
    m_window->findChild<QWidget *>(QStringLiteral("qt_tabwidget_tabbar"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("funcBadging"));
}

// Show with nothing to show the target with says so in the status line; the recent
// sources button draws one arrow, not its own and the style's menu mark.
void TestViewController::showAndRecentButtons()
{
    QTest::keyClicks(m_console->sourceField(), m_apk);
    QStringList revealed;
    QString answer = QStringLiteral("No file manager to show it");
    // The show hook records the path and returns a message, which goes to the status line when it
    // is not empty.
    QVFileUiUtils::setDialogHooksForTesting({{}, {}, [&](const QString &path) {
                                                 revealed << path;
                                                 return answer;
                                             }});
    auto *status = m_window->findChild<QLabel *>(QStringLiteral("statusLine"));
    QTest::mouseClick(button("showButton"), Qt::LeftButton);
    QCOMPARE(revealed, QStringList{m_console->targetField()->text()});
    QCOMPARE(status->text(), answer);
    QVERIFY(m_window->findChild<QLabel *>(QStringLiteral("statusIcon"))->isVisible());
    // An empty answer leaves the status line empty.
    answer = QString();
    m_console->sourceField()->clear();
    // Typing the source again clears the status left by the first show.
    QTest::keyClicks(m_console->sourceField(), m_apk);
    QCOMPARE(status->text(), QString());
    QTest::mouseClick(button("showButton"), Qt::LeftButton);
    QCOMPARE(revealed.size(), 2);
    QCOMPARE(status->text(), QString());

    // Dark marks on the button, counted as blobs of touching pixels.
    auto *recent = m_console->findChild<QToolButton *>(QStringLiteral("recentButton"));
    QVERIFY(recent);
    const QImage shot = recent->grab().toImage();
    QList<bool> seen(shot.width() * shot.height(), false);
    // Dark means a grey level below 110.
    const auto dark = [&](int x, int y) { return qGray(shot.pixel(x, y)) < 110; };
    int blobs = 0;
    // Flood fill through the four neighbours of each dark pixel. Each fill that starts at an
    // unseen dark pixel counts as one blob.
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (seen[y * shot.width() + x] || !dark(x, y))
                continue;
            ++blobs;
            QList<QPoint> todo{QPoint(x, y)};
            seen[y * shot.width() + x] = true;
            while (!todo.isEmpty()) {
                const QPoint p = todo.takeLast();
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    if (q.x() < 0 || q.y() < 0 || q.x() >= shot.width() || q.y() >= shot.height())
                        continue;
                    if (!seen[q.y() * shot.width() + q.x()] && dark(q.x(), q.y())) {
                        seen[q.y() * shot.width() + q.x()] = true;
                        todo << q;
                    }
                }
            }
        }
    }
    // One blob: a single arrow is drawn on the button.
    QCOMPARE(blobs, 1);
}

void TestViewController::choicesAreRemembered()
{
    // The settings file name is kept to show that the next window uses the same file.
    const QString settings = TestSupport::useFreshSettings();
    openWindow(TestSupport::resourcesDir());
    clickChoice(QStringLiteral("func4"));
    clickChoice(QStringLiteral("apktool"));
    QTest::mouseClick(m_console->defaultPermission(), Qt::LeftButton);
    QVERIFY(!QVAppConfig::isPermissionSwitch());

    // The next start, with the same settings.
    openWindow(TestSupport::resourcesDir());
    QCOMPARE(QVAppSettings::fileName(), settings);
    QTRY_COMPARE(m_console->radioFunc()->funcName(), QStringLiteral("func4"));
    QVERIFY(choice(QStringLiteral("func4"))->isChecked());
    QVERIFY(choice(QStringLiteral("apktool"))->isChecked());
    // The remembered apktool choice also sets func1's tool name when it is restored.
    QTRY_COMPARE(QVWraskUtils::radioFuncWithKey(QStringLiteral("func1"))->funcCmd()->toolName(),
                 QStringLiteral("apktool"));
    QVERIFY(!m_console->defaultPermission()->isChecked());
    QVERIFY(!QVAppConfig::isPermissionSwitch());

    // A remembered name that is no choice (an older version's, a damaged file) is ignored.
    QVAppSettings::setFunction(QStringLiteral("func404"));
    QVAppSettings::setApktool(QStringLiteral("nosuchtool"));
    openWindow(TestSupport::resourcesDir());
    // Unknown names fall back to decode and the default apktool.
    QTRY_COMPARE(m_console->radioFunc()->funcName(), QStringLiteral("func1"));
    QVERIFY(m_console->defaultApktool()->isChecked());
}

void TestViewController::recentSourcesFromTheChooseButton()
{
    const QString other = m_dir.filePath(QStringLiteral("other.apk"));
    QVERIFY(QFile(other).open(QIODevice::WriteOnly));
    // The open hook answers these paths in turn, one per click.
    QStringList answers{m_apk, other};
    QVFileUiUtils::setDialogHooksForTesting({[&](qint64, const QVTypeList &) { return answers.takeFirst(); }, {}, {}});
    QTest::mouseClick(button("chooseButton"), Qt::LeftButton);
    QTest::mouseClick(button("chooseButton"), Qt::LeftButton);
    QCOMPARE(m_console->sourceField()->text(), other);
    // Gone since: kept out of the menu.
    QVAppSettings::addRecentSource(m_dir.filePath(QStringLiteral("deleted.apk")));

    auto *recent = m_console->findChild<QToolButton *>(QStringLiteral("recentButton"));
    QVERIFY(recent);
    QMenu *menu = recent->menu();
    QVERIFY(menu);
    // Emitting aboutToShow fills the menu as a real opening would.
    QMetaObject::invokeMethod(menu, "aboutToShow");
    QStringList offered;
    const QList<QAction *> actions = menu->actions();
    for (const QAction *a : actions) {
        // Source entries have no object name, so separators and named actions are left out.
        if (!a->isSeparator() && a->objectName().isEmpty())
            offered << a->text();
    }
    // Newest first, and the deleted file is not offered.
    QCOMPARE(offered, (QStringList{other, m_apk}));
    // Picking one works like choosing it.
    actions.at(1)->trigger();
    // Picking the entry sets the source, derives the target and moves the path to the front of the
    // recent list.
    QCOMPARE(m_console->sourceField()->text(), m_apk);
    QCOMPARE(m_console->targetField()->text(), m_dir.filePath(QStringLiteral("my apps/hello-O/")));
    QCOMPARE(QVAppSettings::recentSources().constFirst(), m_apk);

    // The menu can forget them all.
    QMetaObject::invokeMethod(menu, "aboutToShow");
    const QList<QAction *> again = menu->actions();
    // The clear entry is found by its object name.
    auto clear = std::find_if(again.begin(), again.end(),
                              [](QAction *a) { return a->objectName() == u"clearRecentAction"; });
    QVERIFY(clear != again.end());
    (*clear)->trigger();
    QCOMPARE(QVAppSettings::recentSources(), QStringList());
    QMetaObject::invokeMethod(menu, "aboutToShow");
    // An emptied menu holds a single disabled entry.
    QCOMPARE(menu->actions().size(), 1);
    QVERIFY(!menu->actions().constFirst()->isEnabled());

    // Ten at most, the newest first, no repeats.
    for (int i = 0; i < 12; ++i)
        QVAppSettings::addRecentSource(QStringLiteral("/apps/%1.apk").arg(i));
    // After adding 0 to 11 the list holds 11 down to 2. Adding 5 again moves it to the front, so
    // the list starts 5, 11.
    QVAppSettings::addRecentSource(QStringLiteral("/apps/5.apk"));
    const QStringList kept = QVAppSettings::recentSources();
    QCOMPARE(kept.size(), 10);
    QCOMPARE(kept.at(0), QStringLiteral("/apps/5.apk"));
    QCOMPARE(kept.at(1), QStringLiteral("/apps/11.apk"));
    QCOMPARE(kept.count(QStringLiteral("/apps/5.apk")), 1);
}

void TestViewController::chooseOpensInTheSourceFolder()
{
    // The real dialog: note the folder it opens in, then cancel it.
    QString openedIn;
    // Polls every 20 ms for the real file dialog, which runs modally inside the click. When it
    // finds the dialog, the timer notes its folder, rejects it and deletes itself.
    const auto watchForDialog = [&] {
        auto *poll = new QTimer(m_console);
        connect(poll, &QTimer::timeout, poll, [&, poll] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                openedIn = dialog->directory().absolutePath();
                dialog->reject();
                poll->deleteLater();
            }
        });
        poll->start(20);
    };
    clickChoice(QStringLiteral("func4"));
    QTest::keyClicks(m_console->sourceField(), m_apk);
    watchForDialog();
    QTest::mouseClick(button("chooseButton"), Qt::LeftButton);
    // With a source, the dialog opens in the source's folder, and cancelling leaves the source as
    // it was.
    QCOMPARE(openedIn, m_dir.filePath(QStringLiteral("my apps")));
    QCOMPARE(m_console->sourceField()->text(), m_apk);

    // Chosen elsewhere: that folder is remembered and used while there is no source.
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile(elsewhere + QStringLiteral("/x.apk")).open(QIODevice::WriteOnly));
    // The hook answers a file in another folder, and that folder becomes the remembered source
    // folder.
    QVFileUiUtils::setDialogHooksForTesting(
        {[&](qint64, const QVTypeList &) -> QString { return elsewhere + QStringLiteral("/x.apk"); }, {}, {}});
    QTest::mouseClick(button("chooseButton"), Qt::LeftButton);
    QCOMPARE(QVAppSettings::lastFolder(QStringLiteral("source")), elsewhere);
    // The hooks are removed, so the next click opens the real dialog.
    QVFileUiUtils::setDialogHooksForTesting({});
    m_console->sourceField()->clear();
    watchForDialog();
    QTest::mouseClick(button("chooseButton"), Qt::LeftButton);
    QCOMPARE(openedIn, elsewhere);
    // With no source, the dialog opens in the remembered folder.
    QCOMPARE(m_console->sourceField()->text(), QString());

    // The export dialog starts the same way.
    QCOMPARE(QVFileUiUtils::dialogStartFolder(QStringLiteral("export"), m_apk), m_dir.filePath(QStringLiteral("my apps")));
    // With no path, the export dialog starts in the home folder.
    QCOMPARE(QVFileUiUtils::dialogStartFolder(QStringLiteral("export"), QString()), QDir::homePath());
}

void TestViewController::staleStatusClearsWhenTheWorkChanges()
{
    auto *status = m_window->findChild<QLabel *>(QStringLiteral("statusLine"));
    // A failed run: red until the function changes.
    const QString broken = m_dir.filePath(QStringLiteral("broken-stale.apk"));
    QVERIFY(QFile(broken).open(QIODevice::WriteOnly));
    clickChoice(QStringLiteral("func4"));
    QTest::keyClicks(m_console->sourceField(), broken);
    int exitStatus = 0;
    QVERIFY(clickRunAndWait(&exitStatus));
    QCOMPARE(m_console->statusLook(), ViewController::StatusLook::Failure);
    // Changing the function clears a failed status.
    clickChoice(QStringLiteral("func3"));
    QCOMPARE(m_console->statusLook(), ViewController::StatusLook::Quiet);
    QCOMPARE(status->text(), QString());

    // "Cannot run": until the source changes.
    m_console->sourceField()->clear();
    QTest::keyClicks(m_console->sourceField(), m_dir.filePath(QStringLiteral("nothing-here.apk")));
    // Ctrl+R with a source that does not exist gives Cannot run, and one backspace in the source
    // clears it.
    QTest::keySequence(m_window.get(), QKeySequence(Qt::CTRL | Qt::Key_R));
    QVERIFY2(status->text().startsWith(QStringLiteral("Cannot run")), qPrintable(status->text()));
    QTest::keyClick(m_console->sourceField(), Qt::Key_Backspace);
    QCOMPARE(m_console->statusLook(), ViewController::StatusLook::Quiet);
    QCOMPARE(status->text(), QString());
}

void TestViewController::newRunFollowsTheEndAgain()
{
    QVLogView *log = m_console->cmdLogArea();
    QString lines;
    for (int i = 0; i < 400; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    log->appendText(lines);
    // "Show line N" of a diagnosis: the view goes up and stays there while output arrives.
    log->showRange(0, 4);
    QVERIFY(!log->isFollowingEnd());
    // Starting a run brings the view back to following the end with the marker hidden, once layout
    // has caught up.
    clickChoice(QStringLiteral("func4"));
    QTest::keyClicks(m_console->sourceField(), m_apk);
    int exitStatus = -1;
    QVERIFY(clickRunAndWait(&exitStatus));
    QCOMPARE(exitStatus, 0);
    QTRY_VERIFY(!log->isCatchingUp());
    QVERIFY(log->isFollowingEnd());
    QVERIFY(!log->newOutputMarker()->isVisible());
}

void TestViewController::ctrlQQuitsAskingDuringARun()
{
    openWithHangingRunReady();
    QTest::mouseClick(button("runButton"), Qt::LeftButton);
    QTRY_VERIFY(logText().contains(QStringLiteral("before\n")));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Ctrl+Q during a run asks the same question as the close button.
    QTest::keySequence(m_window.get(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QMessageBox *question = nullptr;
    QTRY_VERIFY((question = m_window->findChild<QMessageBox *>()) && question->isVisible());
    QCOMPARE(question->text(), QStringLiteral("Quit while a tool is running?"));
    QTest::mouseClick(question->button(QMessageBox::Cancel), Qt::LeftButton);
    QTRY_VERIFY(!m_window->findChild<QMessageBox *>());
    QVERIFY(m_window->isVisible());

    // Nothing running: Ctrl+Q quits at once.
    m_console->stopTask();
    QTRY_COMPARE_WITH_TIMEOUT(m_console->runningTasks().size(), 0, 30000);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    AppDelegate delegate(qApp);
    // Sent from inside the running loop, so the quit reaches an exec that is already running.
    QTimer::singleShot(0, m_window.get(), [this] { QTest::keySequence(m_window.get(), QKeySequence(Qt::CTRL | Qt::Key_Q)); });
    QCOMPARE(execUntilQuit(), 0);
    QVERIFY(!m_window->isVisible());
}

void TestViewController::draggingOverATabHeaderSwitchesTabs()
{
    auto *tabs = m_window->findChild<QTabWidget *>();
    QVERIFY(tabs);
    QCOMPARE(tabs->currentIndex(), 0);
    QTabBar *bar = tabs->tabBar();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(m_apk)});
    // Tabs 1, 2 and then back to 0. For each, enter and move events at the tab's centre must make
    // it current, and a leave event ends the drag.
    for (int index : {1, 2, 0}) {
        const QPoint at = bar->tabRect(index).center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        QCOMPARE(tabs->currentIndex(), index);
        QDragLeaveEvent leave;
        QApplication::sendEvent(bar, &leave);
    }
}

void TestViewController::longStatusNeverWidensTheWindow()
{
    auto *scroll = m_window->findChild<QScrollArea *>(QStringLiteral("consoleScroll"));
    auto *status = m_window->findChild<QLabel *>(QStringLiteral("statusLine"));
    QVERIFY(scroll && status);
    clickChoice(QStringLiteral("func4"));
    // A file name of 300 x's, which does not exist.
    const QString far = m_dir.filePath(QString(300, u'x') + QStringLiteral(".apk"));
    m_console->sourceField()->setText(far.chopped(1));
    QTest::keyClick(m_console->sourceField(), Qt::Key_K); // typed, so the target follows
    QTest::keySequence(m_window.get(), QKeySequence(Qt::CTRL | Qt::Key_R));
    // The status line names the whole path.
    QVERIFY2(status->text().contains(far), qPrintable(status->text()));
    QCoreApplication::processEvents();
    // Neither the content's minimum width nor the status label may exceed the scroll area's
    // viewport, and no horizontal scroll bar may appear.
    QVERIFY(scroll->widget()->minimumSizeHint().width() <= scroll->viewport()->width());
    QTRY_VERIFY(!scroll->horizontalScrollBar()->isVisible());
    QVERIFY(status->width() <= scroll->viewport()->width());
}

void TestViewController::targetPlaceholderOnlyWhereATargetIsWritten()
{
    clickChoice(QStringLiteral("func50")); // badging: output only in the log
    // Badging writes no target, so its target field has no placeholder.
    QCOMPARE(m_console->targetField()->placeholderText(), QString());
    clickChoice(QStringLiteral("func4"));
    QVERIFY(m_console->targetField()->placeholderText().startsWith(QStringLiteral("Derived from the source")));
}

void TestViewController::logCopiesTheCommandThatRan()
{
    clickChoice(QStringLiteral("func4"));
    QTest::keyClicks(m_console->sourceField(), m_apk);
    QVERIFY(clickRunAndWait());
    const QString full = QVWraskUtils::resourceFolder() + QStringLiteral("/zipalign");
    // The log hides the resource folder from the command it shows.
    QVERIFY(!logText().contains(full));
    const qsizetype at = logText().indexOf(QStringLiteral("'/zipalign' -f"));
    QVERIFY(at >= 0);
    QVLogView *log = m_console->cmdLogArea();
    // Scrolled to the end and then back to the command, so its cell is on screen.
    log->scrollToEnd();
    log->showRange(at, at);
    // Two cells in, inside the echoed tool path.
    const QPoint point = log->cellRect(at + 2).center().toPoint();
    QString copied;
    bool offered = false;
    // The context menu runs its own loop inside sendEvent. This queued call finds the popup,
    // triggers the copy-command action if it is offered, and closes the menu.
    QTimer::singleShot(0, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        if (auto *copy = menu->findChild<QAction *>(QStringLiteral("copyCommandAction"))) {
            offered = true;
            copy->trigger();
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, log->viewport()->mapToGlobal(point));
    QApplication::sendEvent(log->viewport(), &event);
    QVERIFY(offered);
    copied = QGuiApplication::clipboard()->text();
    // The copied command has the full tool path, quoted, not the shortened form the log shows.
    QVERIFY2(copied.contains(QVShellWord::quote(full) + QStringLiteral(" -f -v 4 ") + QVShellWord::quote(m_apk)),
             qPrintable(copied));
}

// Creates the application object and runs every slot of TestViewController.
QTEST_MAIN(TestViewController)
#include "tst_view_controller.moc"
