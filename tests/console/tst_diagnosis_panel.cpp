/*
 * Drives the console's diagnosis panel inside a real MainWindow shown offscreen. Runs reach the
 * panel in three ways: a real build started with the Run button, a log piece appended by hand with
 * its id, and concurrent shell tasks whose task-finished events are forwarded to runFinished. Each
 * test then waits on runDiagnosed and checks the panel's hits, the labels it creates and what
 * their links do to the log and the aapt setting. One window and one temporary folder, made in
 * initTestCase, serve every test, so state such as the aapt choice carries from one test to the
 * next.
 */
#include "common/fresh_settings.h"
#include "common/test_support.h"

#include "catalogue/app_config.h"
#include "catalogue/catalogue_setup.h"
#include "catalogue/wrask_utils.h"
#include "console/log_view.h"
#include "console/view_controller.h"
#include "console/diagnosis_panel.h"
#include "process/task_utils.h"
#include "shell/main_window.h"
#include "ui/app_settings.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// The console explains a real failed build: apktool on a project whose strings.xml holds
// an unescaped apostrophe, in the real window offscreen.
class TestDiagnosisPanel : public QObject
{
    Q_OBJECT
private slots:
    // Points the resource folder and fresh settings at the test before catalogue setup and window
    // construction, then waits until radioFunc returns non-null.
    void initTestCase();
    void failedBuildIsExplainedAndFixedBuildIsNot();
    void otherAaptIsOfferedAndRemembered();
    void overlappingRunsSeeOnlyTheirOwnLines();

private:
    // Clicks Run and waits up to five minutes for one runDiagnosed; the spy exists before the
    // click, so an early emission is still counted.
    void runAndWait(QVDiagnosisPanel *panel);

    // Holds the copied project for the build test and the marker file for the overlap test.
    QTemporaryDir m_tmp;
    // Owns the window; m_console points into it and is valid only while it lives.
    std::unique_ptr<MainWindow> m_window;
    ViewController *m_console = nullptr;
};

void TestDiagnosisPanel::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
    TestSupport::useFreshSettings();
    QVCatalogueSetup::run();
    m_window = std::make_unique<MainWindow>();
    m_console = m_window->console();
    QVERIFY(m_console);
    m_window->resize(900, 700);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_VERIFY(m_console->radioFunc());
}

void TestDiagnosisPanel::otherAaptIsOfferedAndRemembered()
{
    auto *panel = m_console->findChild<QVDiagnosisPanel *>();
    QVERIFY(panel);
    auto *oldAapt = m_console->findChild<QAction *>(QStringLiteral("aapt1Action"));
    auto *newAapt = m_console->findChild<QAction *>(QStringLiteral("aapt2Action"));
    QVERIFY(oldAapt && newAapt);
    // Fresh settings, so aapt2 is the checked choice.
    QVERIFY(newAapt->isChecked()); // a first start builds with aapt2
    // Triggering the action changes both the in-memory version and the stored setting.
    oldAapt->trigger();
    QCOMPARE(QVAppConfig::aaptVersion(), 1);
    QCOMPARE(QVAppSettings::aapt(), std::optional<int>(1));

    // What the old aapt printed on an app of current build tools, as a run's output.
    QFile log(QStringLiteral(APKDESK_SOURCE_DIR "/tests/fixtures/diagnoses/first-type-not-attr.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QSignalSpy diagnosed(panel, &QVDiagnosisPanel::runDiagnosed);
    // The id 9001 ties the three calls together: runStarted opens the run, the appended piece
    // carries the same id, and runFinished closes it with status 1, not stopped.
    panel->runStarted(9001, QStringLiteral("shakaapktool"));
    m_console->cmdLogArea()->appendPieces({QVLogPiece{QString::fromUtf8(log.readAll()), 9001}});
    panel->runFinished(9001, 1, false);
    QVERIFY(diagnosed.wait(30000));
    auto *label = panel->findChild<QLabel *>(QStringLiteral("diagnosis-aapt-first-type-not-attr"));
    QVERIFY(label);
    QVERIFY(label->text().contains(QStringLiteral("href=\"aapt:2\"")));
    // Emitting linkActivated stands in for a click; switching back to aapt2 also leaves the
    // default in place for the tests that follow.
    emit label->linkActivated(QStringLiteral("aapt:2"));
    QCOMPARE(QVAppConfig::aaptVersion(), 2);
    QVERIFY(newAapt->isChecked());
    QCOMPARE(QVAppSettings::aapt(), std::optional<int>(2));
}

void TestDiagnosisPanel::overlappingRunsSeeOnlyTheirOwnLines()
{
    auto *panel = m_console->findChild<QVDiagnosisPanel *>();
    QVERIFY(panel);
    const QString apksigner = QStringLiteral("apksigner");
    const QString verdict = QStringLiteral("apk-does-not-verify");
    const QString go = m_tmp.filePath(QStringLiteral("go"));
    // Collects the diagnosis ids of the panel's current hits, for comparison and for the failure
    // message.
    auto ids = [panel] {
        QStringList found;
        for (const QVDiagnosisHit &hit : panel->hits())
            found << hit.diagnosis.id;
        return found;
    };
    // Made before either task starts, so no diagnosis is missed.
    QSignalSpy diagnosed(panel, &QVDiagnosisPanel::runDiagnosed);

    // The quiet run starts first and fails only once the other has printed its verdict
    // and succeeded: its diagnosis is open all the while, and the line is not its own.
    const quint64 quiet = QVTaskUtils::runTaskWithScript(
        QStringLiteral("while [ ! -e '%1' ]; do sleep 0.01; done; echo 'Verified using v1 scheme: false'; exit 1")
            .arg(go),
        QStringLiteral("[end]\n"));
    panel->runStarted(quiet, apksigner);
    const quint64 loud = QVTaskUtils::runTaskWithScript(
        QStringLiteral("echo 'DOES NOT VERIFY'; touch '%1'").arg(go), QStringLiteral("[end]\n"));
    panel->runStarted(loud, apksigner);
    // Owns the connection below, which Qt breaks when this object is destroyed at the end of the
    // test.
    QObject context;
    // Every finished task reaches the panel, including the later alone run.
    connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, &context,
            [panel](quint64 id, int status, bool stopped) { panel->runFinished(id, status, stopped); });
    // One runDiagnosed for each of the two runs, the successful loud one included.
    QTRY_COMPARE_WITH_TIMEOUT(diagnosed.size(), 2, 60000);
    // The loud line did reach the shared log, so its absence from the hits comes from attribution,
    // not from missing output.
    QVERIFY(m_console->cmdLogArea()->text().contains(QStringLiteral("DOES NOT VERIFY\n")));
    // The quiet run failed, but the matching line belongs to the loud run, which succeeded.
    QVERIFY2(!ids().contains(verdict), qPrintable(ids().join(u' ')));

    // The same line in a failed run of its own is explained: the matching works.
    diagnosed.clear();
    // Its runFinished arrives through the connection made above.
    const quint64 alone = QVTaskUtils::runTaskWithScript(QStringLiteral("echo 'DOES NOT VERIFY'; exit 1"),
                                                         QStringLiteral("[end]\n"));
    panel->runStarted(alone, apksigner);
    QTRY_COMPARE_WITH_TIMEOUT(diagnosed.size(), 1, 60000);
    QCOMPARE(ids(), QStringList{verdict});
}

void TestDiagnosisPanel::runAndWait(QVDiagnosisPanel *panel)
{
    QSignalSpy diagnosed(panel, &QVDiagnosisPanel::runDiagnosed);
    auto *run = m_console->findChild<QPushButton *>(QStringLiteral("runButton"));
    QVERIFY(run);
    QTest::mouseClick(run, Qt::LeftButton);
    QVERIFY(diagnosed.wait(300000));
}

void TestDiagnosisPanel::failedBuildIsExplainedAndFixedBuildIsNot()
{
    const QString project = m_tmp.filePath(QStringLiteral("my project"));
    QCOMPARE(TestSupport::sh(QStringLiteral("cp -R '%1' '%2'")
                                 .arg(QStringLiteral(APKDESK_SOURCE_DIR "/tests/fixtures/diagnoses/projects/apostrophe"),
                                      project))
                 .exitCode,
             0);
    auto *panel = m_console->findChild<QVDiagnosisPanel *>();
    QVERIFY(panel);
    // Hidden until a run has something to explain.
    QVERIFY(!panel->isVisible());

    QAbstractButton *build = nullptr;
    // Picks the build function by its identifier.
    for (QAbstractButton *b : m_console->functionChoices()->buttons()) {
        if (ViewController::identifier(b) == u"func2")
            build = b;
    }
    QVERIFY(build);
    // Clicks near the left edge, halfway down the button.
    QTest::mouseClick(build, Qt::LeftButton, {}, QPoint(6, build->height() / 2));
    QVERIFY(build->isChecked());
    m_console->sourceField()->setFocus();
    QTest::keyClicks(m_console->sourceField(), project);
    // Typing the source has filled in the target field.
    QVERIFY(!m_console->targetField()->text().isEmpty());

    // Plenty of earlier log, so that showing the line has to scroll.
    QVLogView *log = m_console->cmdLogArea();
    // 300 lines ahead of the build output push the diagnosed line far below the top of the log.
    for (int i = 0; i < 300; ++i)
        log->appendText(QStringLiteral("earlier line %1\n").arg(i));

    runAndWait(panel);
    QVERIFY(panel->isVisible());
    const QList<QVDiagnosisHit> hits = panel->hits();
    // Exactly one diagnosis for this failure.
    QCOMPARE(hits.size(), 1);
    const QVDiagnosisHit &hit = hits.first();
    QCOMPARE(hit.diagnosis.id, QStringLiteral("unescaped-apostrophe"));
    const QString text = log->text();
    // Builds use aapt2 by default: its wording.
    QVERIFY(text.mid(hit.lineStart, hit.lineEnd - hit.lineStart).contains(QStringLiteral("error: unescaped apostrophe in string")));
    QCOMPARE(text.left(hit.lineStart).count(u'\n'), hit.lineNumber);

    auto *label = panel->findChild<QLabel *>(QStringLiteral("diagnosis-unescaped-apostrophe"));
    QVERIFY(label);
    QVERIFY(label->isVisible());
    QVERIFY(label->text().contains(hit.diagnosis.cause.toHtmlEscaped()));
    QVERIFY(label->text().contains(hit.diagnosis.remedy.toHtmlEscaped()));
    QVERIFY(label->text().contains(QStringLiteral("Show line %1").arg(hit.lineNumber + 1)));
    // Between the status line and the log.
    QVERIFY(panel->mapTo(m_window.get(), QPoint(0, 0)).y() < log->mapTo(m_window.get(), QPoint(0, 0)).y());

    // The link brings the line into view and selects it.
    log->verticalScrollBar()->setValue(0);
    // Scrolled to the top, the line's cell is outside the viewport.
    QVERIFY(!log->viewport()->rect().contains(log->cellRect(hit.lineStart).center().toPoint()));
    // Takes the target of the first href in the label.
    const QString href = label->text().section(QStringLiteral("href=\""), 1).section(u'"', 0, 0);
    emit label->linkActivated(href);
    QCOMPARE(log->selectionStart(), hit.lineStart);
    QCOMPARE(log->selectionEnd(), hit.lineEnd);
    QVERIFY(log->viewport()->rect().contains(log->cellRect(hit.lineStart).center().toPoint()));

    // Fixed, the build succeeds and the explanation goes.
    QFile strings(project + QStringLiteral("/res/values/strings.xml"));
    QVERIFY(strings.open(QIODevice::ReadOnly));
    QByteArray xml = strings.readAll();
    strings.close();
    // Escapes the apostrophe as Android string resources require.
    xml.replace("Don't", "Don\\'t");
    QVERIFY(strings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    strings.write(xml);
    strings.close();
    runAndWait(panel);
    // A successful build wrote the file named in the target field.
    QVERIFY(QFile::exists(m_console->targetField()->text()));
    QVERIFY(panel->hits().isEmpty());
    QVERIFY(!panel->isVisible());
}

QTEST_MAIN(TestDiagnosisPanel)
#include "tst_diagnosis_panel.moc"
