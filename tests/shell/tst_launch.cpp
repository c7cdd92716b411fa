#include "common/test_support.h"
#include "device/fake_adb.h"

#include <QDirIterator>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>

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
    void killedWindowLeavesNoChild_data();
    void killedWindowLeavesNoChild();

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

namespace {

// The processes below pid, by their parents as /proc tells them.
QList<qint64> descendants(qint64 pid)
{
    QMultiHash<qint64, qint64> children;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        bool number = false;
        const qint64 child = it.nextFileInfo().fileName().toLongLong(&number);
        QFile stat(it.filePath() + QStringLiteral("/stat"));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields.at(1).toLongLong(), child);
    }
    QList<qint64> out, next{pid};
    while (!next.isEmpty()) {
        const QList<qint64> found = children.values(next.takeFirst());
        out += found;
        next += found;
    }
    return out;
}

QByteArray commandLineOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().replace('\0', ' ') : QByteArray();
}

} // namespace

void TestLaunch::killedWindowLeavesNoChild_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

// The device strip's `adb track-devices` runs as long as the window; however the window
// ends, it ends too. A signal the window can catch quits it as Quit does.
void TestLaunch::killedWindowLeavesNoChild()
{
    QFETCH(int, sig);
    FakeAdb adb;
    QVERIFY(adb.start(QJsonObject{{"devices", QJsonArray{FakeAdb::device()}}}));
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess window;
    window.setProcessEnvironment(env);
    window.start(program());
    QVERIFY(window.waitForStarted());
    // The tool and the guard that ends it: a forked copy of the window.
    QList<qint64> tools;
    const bool tracking = QTest::qWaitFor([&] {
        tools = descendants(window.processId());
        bool tool = false, guard = false;
        for (const qint64 pid : std::as_const(tools)) {
            tool = tool || commandLineOf(pid).contains("track-devices");
            guard = guard || commandLineOf(pid).startsWith(program().toUtf8());
        }
        return tool && guard;
    }, 60000);
    QVERIFY(tracking);
    ::kill(pid_t(window.processId()), sig);
    QVERIFY(window.waitForFinished(30000));
    if (sig != SIGKILL) {
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);
    }
    const bool gone = QTest::qWaitFor([&] {
        for (const qint64 pid : std::as_const(tools))
            if (!TestSupport::processGone(pid))
                return false;
        return true;
    }, 10000);
    for (const qint64 pid : std::as_const(tools))
        if (!TestSupport::processGone(pid)) {
            qWarning() << "left running:" << pid << commandLineOf(pid);
            ::kill(pid_t(pid), SIGKILL);
        }
    QVERIFY(gone);
}

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
