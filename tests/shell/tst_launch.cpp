#include "common/test_support.h"

#include <QProcessEnvironment>
#include <QTest>

// `apkdesk` from the outside: what it reads from its command line before a window exists.
class TestLaunch : public QObject
{
    Q_OBJECT
private slots:
    void infoNeedsNoDisplay_data();
    void infoNeedsNoDisplay();
    void wordsAfterDashesArePaths_data();
    void wordsAfterDashesArePaths();
    void dashedPathIsOpened();

private:
    static QString program() { return TestSupport::binDir() + "/apkdesk"; }
};

void TestLaunch::infoNeedsNoDisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("says");
    QTest::newRow("--version") << "--version" << "APK Desk " APKDESK_TEST_VERSION "\n";
    QTest::newRow("-v") << "-v" << "APK Desk " APKDESK_TEST_VERSION "\n";
    QTest::newRow("--help") << "--help" << "Usage: apkdesk [options] [path]\n";
}

void TestLaunch::infoNeedsNoDisplay()
{
    QFETCH(QString, option);
    QFETCH(QString, says);
    // As over ssh or in a build script: no X display, no Wayland, no platform chosen.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program(), {option});
    QVERIFY(p.waitForFinished(60000));
    const QByteArray out = p.readAllStandardOutput();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(out.startsWith(says.toUtf8()), out.constData());
}

void TestLaunch::wordsAfterDashesArePaths_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");
    // Taken by Qt, "-platform x" would ask for a platform that does not exist.
    QTest::newRow("-platform x") << QStringList{"--", "-platform", "x"} << "apkdesk: one path at most, not 2\n";
    QTest::newRow("-reverse and a path") << QStringList{"--", "-reverse", "a.apk"} << "apkdesk: one path at most, not 2\n";
    QTest::newRow("--help after --") << QStringList{"--", "--help", "--version"} << "apkdesk: one path at most, not 2\n";
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "apkdesk: Unknown option 'frobnicate'.\n";
}

void TestLaunch::wordsAfterDashesArePaths()
{
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    QProcess p;
    p.start(program(), args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        QFAIL("apkdesk opened a window");
    }
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // Qt may warn about the environment first; our own word is the last line.
    const QString said = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(said.endsWith(err) && (said.size() == err.size() || said.at(said.size() - err.size() - 1) == u'\n'),
             qPrintable(said));
    QCOMPARE(p.exitCode(), 2);
}

void TestLaunch::dashedPathIsOpened()
{
    // The window opens and says that the path "-reverse" does not exist.
    QTemporaryDir home;
    QProcess p;
    p.setWorkingDirectory(home.path());
    p.start(program(), {"--", "-reverse"});
    QByteArray err;
    const bool said = QTest::qWaitFor([&] {
        err += p.readAllStandardError();
        return err.contains("apkdesk:") || p.state() == QProcess::NotRunning;
    }, 30000);
    p.kill();
    p.waitForFinished();
    QVERIFY(said);
    err += p.readAllStandardError();
    QVERIFY2(err.contains("apkdesk: No such file or folder: -reverse\n"), err.constData());
}

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
