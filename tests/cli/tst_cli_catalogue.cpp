/*
 * Runs the built apkdesk-cli binary as a separate process and checks its exit code, standard
 * output and standard error byte for byte. Unless a test names its own, the cli helper passes a
 * resource folder whose path holds a space and single quotes, so every expected command line shows
 * how that folder is quoted. The tests cover the function list, derived targets and command lines,
 * echo mode, the apktool and aapt choices, usage errors, relative paths after "--", names that are
 * not UTF-8, and failed writes to standard output. The last two run the binary through a shell,
 * either to pass raw bytes or to redirect output.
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
    void apktoolChoiceSaysWhenItChangesNothing();
    void usageErrors_data();
    void usageErrors();
    void relativePathsAndOptionEnd();
    void undecodableNameIsRefused();
    void failedOutputIsAnError_data();
    void failedOutputIsAnError();

private:
    TestSupport::ShellResult cli(const QStringList &args, const QString &workingDir = QString())
    {
        QProcess p;
        p.setWorkingDirectory(workingDir);
        // A test that names --resources itself gets no default, so only one folder reaches the
        // binary.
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
    // The space and quotes in this path make every expected line depend on correct quoting.
    m_res = m_tmp.path() + "/r 'q'";
    TestSupport::fakeResourceFolder(m_res);
    TestSupport::fakeResourceFolder(m_tmp.path() + "/plain res");
}

void TestCliCatalogue::functionsList()
{
    const auto r = cli({"functions"});
    QCOMPARE(r.exitCode, 0);
    // One line per function, tab-separated: key, a number, input types, output kind, tool.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // Eleven lines; the last one is func50, not func11.
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines.at(9), QByteArray("func11\t121\tapk\tapk\tfinish"));
    QCOMPARE(lines.first(), QByteArray("func1\t11\tapk\t/\tshakaapktool"));
    QCOMPARE(lines.at(4), QByteArray("func5\t55\tdex,apk\tjar\tdex2jar"));
    QCOMPARE(lines.last(), QByteArray("func50\t50\tapk\t(no file)\taapt"));
}

void TestCliCatalogue::commandAndTarget_data()
{
    // The folder's opening, shell-quoted: each ' becomes '\'', so "/t/r 'q'" turns into '/t/r
    // '\''q'\'' and each expected line closes that word with the tool's name and a quote.
    const QString q = "'" + QString(m_res).replace("'", "'\\''");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::newRow("target") << QStringList{"target", "func1", "/a b/g.apk"} << "/a b/g-O/\n";
    // A .dex source does not fit func1, so the target is an empty line.
    QTest::newRow("target no fit") << QStringList{"target", "func1", "/a/g.dex"} << "\n";
    QTest::newRow("command") << QStringList{"command", "func4", "/a/g.apk"}
                             << " " + q + "/zipalign' -f -v 4 '/a/g.apk'  '/a/g-Z.apk'\n";
    QTest::newRow("command with target") << QStringList{"command", "func1", "/a/g.apk", "/t/o"}
                                         << "java -jar " + q + "/shakaapktool.jar' d -f '/a/g.apk' -o '/t/o'\n";
    QTest::newRow("apktool variant") << QStringList{"command", "func2", "/a/p", "--apktool", "apktool"}
                                     << "java -jar " + q + "/apktool.jar' b '/a/p' -o \n";
    // Which aapt builds reaches the launcher through its environment: the line stays.
    QTest::newRow("old aapt, same line") << QStringList{"command", "func2", "/a/p", "/a/p.apk", "--aapt", "1"}
                                         << "java -jar " + q + "/shakaapktool.jar' b '/a/p' -o '/a/p.apk'\n";
    QTest::newRow("echo drops the folder")
        << QStringList{"--resources", m_tmp.path() + "/plain res", "command", "func3", "/a/g.apk", "--echo"}
        << "java -jar '/signapk.jar'  '/testkey.x509.pem'  '/testkey.pk8'   '/a/g.apk'  '/a/g-S.apk'\n";
    // Only the tool's path loses the folder: a user's path that merely begins with the
    // same text keeps it.
    const QString beside = m_tmp.path() + "/plain res-backup/g.apk";
    QTest::newRow("echo keeps a user path beside the folder")
        << QStringList{"--resources", m_tmp.path() + "/plain res", "command", "func4", beside, "--echo"}
        << " '/zipalign' -f -v 4 '" + beside + "'  '" + m_tmp.path() + "/plain res-backup/g-Z.apk'\n";
    QTest::newRow("echo keeps a user path inside the folder")
        << QStringList{"--resources", m_tmp.path() + "/plain res", "command", "func4", m_tmp.path() + "/plain res/g.apk", "--echo"}
        << " '/zipalign' -f -v 4 '" + m_tmp.path() + "/plain res/g.apk'  '" + m_tmp.path() + "/plain res/g-Z.apk'\n";
    // unzip reads its archive's name as a pattern: the name is written so that it cannot be one.
    QTest::newRow("extract dex, literal archive")
        << QStringList{"command", "func7", "/a/app[1]*?.apk"}
        << "unzip  '/a/app[[]1][*][?].apk' 'classes*.dex' -d '/a/app[1]*?-dex/'\n";
    QTest::newRow("manifest writes afresh")
        << QStringList{"command", "func8", "/a/g.apk"}
        << "java -jar " + q + "/axmlprinter2.jar'  '/a/g.apk' > '/a/g-AndroidManifest.xml'\n";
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

void TestCliCatalogue::apktoolChoiceSaysWhenItChangesNothing()
{
    // The provisioned folder: both jars are the launcher for Debian's apktool.
    const QString res = TestSupport::resourcesDir();
    // The notice goes to standard error only; standard output still carries a line built with
    // apktool.jar.
    const auto chosen = cli({"--resources", res, "command", "func1", "/a/g.apk", "--apktool", "apktool"});
    QCOMPARE(chosen.exitCode, 0);
    QVERIFY2(chosen.err.contains("this choice changes nothing"), chosen.err.constData());
    QVERIFY(chosen.out.contains("/apktool.jar' d -f '/a/g.apk'"));
    // Not chosen, nothing is said; two different jars, nothing either.
    QVERIFY(cli({"--resources", res, "command", "func1", "/a/g.apk"}).err.isEmpty());
    const QString other = m_tmp.path() + "/two apktools";
    TestSupport::fakeResourceFolder(other);
    QFile jar(other + "/shakaapktool.jar");
    QVERIFY(jar.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Rewriting shakaapktool.jar makes the two jars differ, so choosing one changes something and
    // no notice is due.
    jar.write("another variant");
    jar.close();
    QVERIFY(cli({"--resources", other, "command", "func1", "/a/g.apk", "--apktool", "shakaapktool"}).err.isEmpty());
}

void TestCliCatalogue::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown key") << QStringList{"command", "func0", "/a.apk"};
    QTest::newRow("missing source") << QStringList{"target", "func1"};
    QTest::newRow("unknown subcommand") << QStringList{"frobnicate"};
    QTest::newRow("bad apktool") << QStringList{"command", "func1", "/a.apk", "--apktool", "x"};
    QTest::newRow("bad aapt") << QStringList{"command", "func2", "/a/p", "--aapt", "3"};
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("empty resource folder") << QStringList{"--resources", "", "functions"};
    // After "--" only a source and a target fit, so a third word is one too many.
    QTest::newRow("too many arguments after --") << QStringList{"target", "func1", "--", "a.apk", "b"};
}

void TestCliCatalogue::usageErrors()
{
    QFETCH(QStringList, args);
    const auto r = cli(args);
    // Exit code 2 marks a usage error, with nothing on standard output and exactly one line on
    // standard error.
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err.count('\n'), 1);
}

void TestCliCatalogue::relativePathsAndOptionEnd()
{
    // A relative source that begins with "-" must reach the tool as a path, not an option.
    const QString dir = m_tmp.path();
    // After "--", -x.apk and --echo are plain paths, so --echo becomes the target, resolved
    // against the working folder, instead of turning echo mode on.
    auto r = cli({"command", "func4", "--", "-x.apk", "--echo"}, dir);
    QCOMPARE(r.exitCode, 0);
    // Only the text after the tool's options is compared, so the resource folder's quoting plays
    // no part here.
    QCOMPARE(QString::fromUtf8(r.out).section(" -f -v 4 ", 1),
             "'" + dir + "/-x.apk'  '" + dir + "/--echo'\n");
    r = cli({"target", "func4", "sub/a.apk"}, dir);
    // sub/a.apk, relative, is resolved against the working folder and becomes dir/sub/a-Z.apk.
    QCOMPARE(QString::fromUtf8(r.out), dir + "/sub/a-Z.apk\n");
    // encode reads a FILE named "-f" after "--".
    QFile f(dir + "/-f");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("A");
    f.close();
    r = cli({"encode", "--", "-f"}, dir);
    QCOMPARE(r.exitCode, 0);
    // The one-byte file comes out as a single escape with no trailing newline.
    QCOMPARE(r.out, QByteArray("\\u0041"));
}

void TestCliCatalogue::undecodableNameIsRefused()
{
    // Bytes that are not UTF-8 would reach the tool as U+FFFD: another name.
    const auto r = TestSupport::sh(QString("exec %1 --resources %2 command func4 \"$(printf '/a/caf\\351.apk')\"")
                                       .arg(TestSupport::binDir() + "/apkdesk-cli", m_tmp.path() + "/plain\\ res"));
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QByteArray());
    // The refused name is shown as the binary received it, with the replacement character where
    // the byte was, and the message ends in one newline.
    QCOMPARE(r.err, QByteArray("apkdesk-cli: the argument /a/caf\xEF\xBF\xBD.apk is not valid UTF-8 (U+FFFD stands in "
                               "place of its bytes); rename the file\n"));
}

void TestCliCatalogue::failedOutputIsAnError_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("input");
    QTest::newRow("functions") << "functions" << "";
    QTest::newRow("command") << "command func4 /a/g.apk" << "";
    QTest::newRow("target") << "target func4 /a/g.apk" << "";
    QTest::newRow("help") << "--help" << "";
    QTest::newRow("encode") << "encode" << "abc";
    QTest::newRow("decode") << "decode" << "abc";
}

void TestCliCatalogue::failedOutputIsAnError()
{
    QFETCH(QString, args);
    QFETCH(QString, input);
    // Every write to /dev/full fails with "No space left on device", so each subcommand's output
    // is lost; args goes in unquoted, so the shell splits it into words.
    const auto r = TestSupport::sh(QString("printf %1 | %2 --resources '%3' %4 >/dev/full")
                                       .arg(input.isEmpty() ? "''" : input, TestSupport::binDir() + "/apkdesk-cli",
                                            m_tmp.path() + "/plain res", args));
    // Exit code 1, not 2, tells a failed write apart from a usage error.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QByteArray("apkdesk-cli: cannot write standard output: No space left on device\n"));
}

QTEST_GUILESS_MAIN(TestCliCatalogue)
#include "tst_cli_catalogue.moc"
