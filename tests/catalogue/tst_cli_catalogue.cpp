/*
 * Runs the built apkdesk-cli binary as a child process, the way a user would, against fake
 * resource folders made in a temporary directory. It checks the exact stdout of the functions
 * listing and of the target and command subcommands. For usage errors it checks exit code 2, an
 * empty stdout and a single line on stderr.
 */
#include "common/test_support.h"

#include <QTest>

// The command-line front end, run as a user would run it.
class TestCliCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void functionsList();
    void commandAndTarget_data();
    void commandAndTarget();
    void usageErrors_data();
    void usageErrors();

private:
    // Prepends "--resources m_res" unless the caller passes its own --resources, which is then
    // used alone. waitForFinished uses Qt's default 30-second limit.
    TestSupport::ShellResult cli(const QStringList &args)
    {
        QProcess p;
        const QStringList res = args.contains("--resources") ? QStringList() : QStringList{"--resources", m_res};
        p.start(TestSupport::binDir() + "/apkdesk-cli", res + args);
        p.waitForFinished();
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }
    QTemporaryDir m_tmp;
    QString m_res;
};

void TestCliCatalogue::initTestCase()
{
    // The folder's name holds a space and single quotes, so every expected command shows how the
    // resource path is quoted.
    m_res = m_tmp.path() + "/r 'q'";
    TestSupport::fakeResourceFolder(m_res);
    // A second folder whose name has no quote, used by the echo row.
    TestSupport::fakeResourceFolder(m_tmp.path() + "/plain res");
}

void TestCliCatalogue::functionsList()
{
    const auto r = cli({"functions"});
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // Listing lines are tab-separated, and the positions checked (0, 4, 9, 10) pin the order:
    // func11 comes tenth and func50 last, so the list is not sorted by number.
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines.at(9), QByteArray("func11\t121\tapk\tapk\tfinish"));
    QCOMPARE(lines.first(), QByteArray("func1\t11\tapk\t/\tshakaapktool"));
    QCOMPARE(lines.at(4), QByteArray("func5\t55\tdex,apk\tjar\tdex2jar"));
    QCOMPARE(lines.last(), QByteArray("func50\t50\tapk\t(no file)\taapt"));
}

void TestCliCatalogue::commandAndTarget_data()
{
    // The quoted folder without its closing quote: each ' becomes '\''. Rows append the tool's
    // file name and then the closing quote, so the folder and the tool stay one shell word.
    const QString q = "'" + QString(m_res).replace("'", "'\\''");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::newRow("target") << QStringList{"target", "func1", "/a b/g.apk"} << "/a b/g-O/\n";
    // func1 takes only apk, so a .dex source prints an empty line and still exits 0.
    QTest::newRow("target no fit") << QStringList{"target", "func1", "/a/g.dex"} << "\n";
    QTest::newRow("command") << QStringList{"command", "func4", "/a/g.apk"}
                             << " " + q + "/zipalign' -f -v 4 '/a/g.apk'  '/a/g-Z.apk'\n";
    QTest::newRow("command with target") << QStringList{"command", "func1", "/a/g.apk", "/t/o"}
                                         << "java -jar " + q + "/shakaapktool.jar' d -f '/a/g.apk' -o '/t/o'\n";
    // With no target given, nothing follows -o.
    QTest::newRow("apktool variant") << QStringList{"command", "func2", "/a/p", "--apktool", "apktool"}
                                     << "java -jar " + q + "/apktool.jar' b '/a/p' -o \n";
    // With --echo and a folder whose quoted form holds no quote, the folder is dropped, leaving
    // paths such as '/signapk.jar'.
    QTest::newRow("echo drops the folder")
        << QStringList{"--resources", m_tmp.path() + "/plain res", "command", "func3", "/a/g.apk", "--echo"}
        << "java -jar '/signapk.jar'  '/testkey.x509.pem'  '/testkey.pk8'   '/a/g.apk'  '/a/g-S.apk'\n";
    // A quote in the folder's path changes its shell word, so the echo cannot drop it.
    QTest::newRow("echo with quoted folder") << QStringList{"command", "func4", "/a/g.apk", "--echo"}
                                             << " " + q + "/zipalign' -f -v 4 '/a/g.apk'  '/a/g-Z.apk'\n";
}

void TestCliCatalogue::commandAndTarget()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    const auto r = cli(args);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QString::fromUtf8(r.out), expected);
}

void TestCliCatalogue::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown key") << QStringList{"command", "func0", "/a.apk"};
    QTest::newRow("missing source") << QStringList{"target", "func1"};
    QTest::newRow("unknown subcommand") << QStringList{"frobnicate"};
    QTest::newRow("bad apktool") << QStringList{"command", "func1", "/a.apk", "--apktool", "x"};
    QTest::newRow("nothing") << QStringList{};
}

void TestCliCatalogue::usageErrors()
{
    QFETCH(QStringList, args);
    const auto r = cli(args);
    // Every usage error exits with code 2, writes nothing to stdout and writes exactly one line to
    // stderr.
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err.count('\n'), 1);
}

QTEST_GUILESS_MAIN(TestCliCatalogue)
#include "tst_cli_catalogue.moc"
