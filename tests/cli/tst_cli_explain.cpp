/*
 * Runs the built apkdesk-cli as a child process on the diagnosis fixture logs and on a copied
 * fixture project, checking what `explain` prints for a log and what `run` reports after a build.
 * The cli helper puts the resource folder before the arguments, feeds optional standard input and
 * returns the exit code and both output streams. project copies the apostrophe project into m_tmp
 * and can escape its apostrophe so the build passes. initTestCase has to pass first, because every
 * case relies on m_tmp and on diagnoses.json in m_res. The expected exit codes are 0 when
 * something is explained, 1 when nothing is found or the build fails, and 2 for usage errors.
 */
#include "common/test_support.h"

#include "catalogue/wrask_utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// `apkdesk-cli explain` on the fixture logs, and `run` explaining a real failed build.
class TestCliExplain : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void explainFile_data();
    void explainFile();
    void explainStdinAsJson();
    void explainErrors_data();
    void explainErrors();
    void longLineWithoutBreaksCostsLittle();
    void runExplainsAFailedBuild();
    void runOfACleanBuildSaysNothing();

private:
    // Closing the write channel gives the child end-of-file on standard input, so `explain`
    // without a file stops reading; with empty input it sees end-of-file at once.
    TestSupport::ShellResult cli(const QStringList &args, const QByteArray &input = QByteArray())
    {
        QProcess p;
        p.start(TestSupport::binDir() + "/apkdesk-cli", QStringList{"--resources", m_res} + args);
        p.write(input);
        p.closeWriteChannel();
        // The wait is 300000 ms, five minutes. A hung child is killed and reaped. A crashed or
        // killed child reports -1, so it never matches an expected 0, 1 or 2 by chance.
        if (!p.waitForFinished(300000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    // The path is built from the compile-time source folder, so fixtures are found whatever the
    // working directory is.
    static QString log(const QString &name)
    {
        return QStringLiteral(APKDESK_SOURCE_DIR "/tests/fixtures/diagnoses/") + name;
    }
    QString project(const QString &name, bool fixApostrophe);

    QTemporaryDir m_tmp;
    const QString m_res = TestSupport::resourcesDir();
};

void TestCliExplain::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    QVERIFY(QFile::exists(m_res + "/diagnoses.json"));
}

// Returns an empty string when cp -R fails, and callers check for that with QVERIFY. With
// fixApostrophe, every "Don't" in res/values/strings.xml becomes "Don\'t", which is the remedy the
// diagnosis gives, so that copy builds cleanly.
QString TestCliExplain::project(const QString &name, bool fixApostrophe)
{
    const QString dir = m_tmp.filePath(name);
    const auto copy = TestSupport::sh(QStringLiteral("cp -R '%1' '%2'")
                                          .arg(QStringLiteral(APKDESK_SOURCE_DIR "/tests/fixtures/diagnoses/projects/apostrophe"), dir));
    if (copy.exitCode != 0)
        return QString();
    if (fixApostrophe) {
        QFile strings(dir + "/res/values/strings.xml");
        strings.open(QIODevice::ReadOnly);
        QByteArray text = strings.readAll();
        strings.close();
        text.replace("Don't", "Don\\'t");
        strings.open(QIODevice::WriteOnly | QIODevice::Truncate);
        strings.write(text);
    }
    return dir;
}

void TestCliExplain::explainFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");
    // The text form is "line N: ", then the cause, an em dash and the remedy, on one line for each
    // diagnosis.
    QTest::newRow("apostrophe") << "apostrophe.log" << 0
                                << "line 6: A string resource contains an apostrophe (') without a backslash before it. "
                                   "\u2014 In the file and line named, write \\' instead of ' (or put the whole text "
                                   "in double quotes), then build again.\n";
    QTest::newRow("clean build") << "clean-build.log" << 1 << "";
}

void TestCliExplain::explainFile()
{
    QFETCH(QString, file);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    const auto r = cli({"explain", log(file)});
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(r.out), expected);
    // Only the rows that expect exit 1 check standard error, for the single "no known failure"
    // line.
    if (exitCode == 1)
        QCOMPARE(r.err, QByteArray("apkdesk-cli: no known failure in the log\n"));
}

void TestCliExplain::explainStdinAsJson()
{
    QFile f(log("private-resource-aapt2.log"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // No file argument is given, so the log reaches the program through standard input.
    const auto r = cli({"explain", "--json"}, text);
    QCOMPARE(r.exitCode, 0);
    const QJsonArray list = QJsonDocument::fromJson(r.out).object().value("diagnoses").toArray();
    QCOMPARE(list.size(), 2);
    // In log order: the missing framework colour comes one line before the private one.
    QCOMPARE(list.at(0).toObject().value("id").toString(), QStringLiteral("framework-outdated"));
    QCOMPARE(list.at(1).toObject().value("id").toString(), QStringLiteral("resource-private"));
    const QJsonObject hit = list.at(1).toObject();
    // Log lines are numbered from 1, so a hit on line L is lines.at(L - 1), and its "text" must be
    // that whole line unchanged.
    const QList<QByteArray> lines = text.split('\n');
    const int line = hit.value("line").toInt();
    QVERIFY(line >= 1 && line <= lines.size());
    QCOMPARE(hit.value("text").toString(), QString::fromUtf8(lines.at(line - 1)));
    QVERIFY(hit.value("text").toString().contains("is private"));
    QVERIFY(!hit.value("cause").toString().isEmpty());
    QVERIFY(!hit.value("remedy").toString().isEmpty());
    // The default of true makes a missing "warning" key fail, so the key has to be present and
    // false.
    QCOMPARE(hit.value("warning").toBool(true), false);

    // Nothing found is still one JSON object, and exit status 1.
    const auto clean = cli({"explain", "--json"}, "I: Built apk into: x.apk\n");
    QCOMPARE(clean.exitCode, 1);
    QCOMPARE(QJsonDocument::fromJson(clean.out).object().value("diagnoses").toArray().size(), 0);
}

void TestCliExplain::explainErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such file") << QStringList{"explain", "/nonexistent/x.log"} << "cannot read /nonexistent/x.log";
    QTest::newRow("two files") << QStringList{"explain", "a", "b"} << "at most one file";
    // Each usage error must exit 2 with its message on standard error and leave standard output
    // empty.
    QTest::newRow("unknown option") << QStringList{"explain", "--jsn"} << "unknown option --jsn";
}

void TestCliExplain::explainErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const auto r = cli(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

void TestCliExplain::longLineWithoutBreaksCostsLittle()
{
    if (TestSupport::kThreadSanitizer)
        QSKIP("the thread sanitizer's shadow memory does not fit under the data limit");
    // A failure, then 160 MiB of NUL bytes and no line break: a sparse file, read in
    // pieces by a front end allowed 128 MiB of data. Held whole, the line needs 320 MB.
    const QString path = m_tmp.filePath("one-line.log");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("DOES NOT VERIFY ");
    // Resizing after the 16 written bytes extends the file with zero bytes to 167,772,160 bytes,
    // while the disk holds little of it.
    QVERIFY(f.resize(160 * 1024 * 1024));
    f.close();
    // ulimit -d takes KiB, so 131072 is the 128 MiB limit. exec replaces the shell, so the exit
    // code is the program's own.
    const auto r = TestSupport::sh(QStringLiteral("ulimit -d 131072 && exec '%1/apkdesk-cli' --resources '%2' explain '%3'")
                                       .arg(TestSupport::binDir(), m_res, path));
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith("line 1: ") && r.out.count('\n') == 1, r.out.constData());
    QVERIFY(r.err.isEmpty());
}

void TestCliExplain::runExplainsAFailedBuild()
{
    const QString dir = project("broken", false);
    QVERIFY(!dir.isEmpty());
    // The old aapt's wording of the fault (aapt2 words it otherwise, explained alike).
    const auto r = cli({"run", "func2", dir, m_tmp.filePath("broken.apk"), "--aapt", "1"});
    // A failed build exits 1, while standard output still carries the build log.
    QCOMPARE(r.exitCode, 1);
    const QString out = QString::fromUtf8(r.out);
    // Standard output is the log, as before: it ends with the end marker, no diagnosis in it.
    QVERIFY(out.endsWith(QVWraskUtils::splitEndTag()));
    QVERIFY(out.contains("Apostrophe not preceded by \\"));
    QVERIFY(!out.contains("apkdesk-cli:"));
    // On `run` the diagnosis goes to standard error with the "apkdesk-cli: " prefix and without a
    // line number.
    QCOMPARE(QString::fromUtf8(r.err),
             QStringLiteral("apkdesk-cli: A string resource contains an apostrophe (') without a backslash "
                            "before it. \u2014 In the file and line named, write \\' instead of ' (or put the "
                            "whole text in double quotes), then build again.\n"));
}

void TestCliExplain::runOfACleanBuildSaysNothing()
{
    const QString dir = project("fixed", true);
    QVERIFY(!dir.isEmpty());
    const auto r = cli({"run", "func2", dir, m_tmp.filePath("fixed.apk")});
    // A clean build exits 0, writes the APK and prints nothing on standard error, so no diagnosis
    // appears.
    QCOMPARE(r.exitCode, 0);
    QVERIFY(QFile::exists(m_tmp.filePath("fixed.apk")));
    QVERIFY2(r.err.isEmpty(), r.err.constData());
}

QTEST_GUILESS_MAIN(TestCliExplain)
#include "tst_cli_explain.moc"
