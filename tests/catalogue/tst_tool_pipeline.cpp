/*
 * Runs catalogue functions end to end. Each test makes a fresh console session for a function key
 * and gives it a source path, then runs the resulting command line through /bin/sh with the
 * provisioned tools and checks the derived target and the files the tools leave. initTestCase
 * copies the fixture APK into a folder whose path needs shell quoting, and most tests share that
 * folder. The unzip tests build their own archives to show that names holding wildcard characters,
 * backslashes or a leading dash are opened literally.
 */
#include "catalogue/command.h"
#include "catalogue/console_session.h"
#include "catalogue/wrask_utils.h"
#include "common/test_support.h"
#include "text/shell_word.h"
#include "text/unzip_command.h"

#include <QTest>

// The function table's command lines, run by /bin/sh against the provisioned tools, on a
// fixture APK that lives in a folder whose name holds a space and a single quote.
class TestToolPipeline : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void decodeBuildSignAlign();
    void extractDexAndPrintManifest();
    void extractDexTakesEveryDexOfThatArchive();
    void unzipOpensTheArchiveNamed_data();
    void unzipOpensTheArchiveNamed();
    void dexToJarAndDecompile();
    void classToSmaliNamesMissingDx();

private:
    // Runs a function as the console would; returns the derived target.
    QString run(const QString &key, const QString &source, TestSupport::ShellResult *result = nullptr)
    {
        // A new session per call, so no function choice or source carries over from an earlier
        // run.
        QVConsoleSession session;
        // An unknown key yields an empty target and runs nothing.
        if (!session.switchFunction(key))
            return QString();
        const QString target = session.setSourcePath(source);
        const auto r = TestSupport::sh(session.commandLine());
        // With a result pointer the caller judges the exit code; without one a failure only warns,
        // and the target is returned either way so the file checks that follow still report it.
        if (result)
            *result = r;
        else if (r.exitCode != 0)
            qWarning().noquote() << key << "failed:" << r.err << r.out;
        return target;
    }
    QTemporaryDir m_tmp;
    QString m_dir;
    QString m_apk;
};

void TestToolPipeline::initTestCase()
{
    // Resource folder, then tool paths, then function table, all before any session is made, in
    // the same order the other test files use.
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
    QVWraskUtils::initToolPath();
    QVWraskUtils::initFunc();
    // The space and the quote split or break any path a command line leaves unquoted or quotes
    // badly.
    m_dir = m_tmp.path() + QStringLiteral("/my apps/it's");
    QVERIFY(QDir().mkpath(m_dir));
    m_apk = m_dir + QStringLiteral("/hello.apk");
    QVERIFY(QFile::copy(TestSupport::fixture(QStringLiteral("hello.apk")), m_apk));
}

void TestToolPipeline::decodeBuildSignAlign()
{
    // Each step feeds the next: hello.apk decodes to hello-O/, which builds to hello-O-R.apk,
    // which signs to hello-O-R-S.apk and is then aligned, so the steps must run in this order.
    const QString project = run(QStringLiteral("func1"), m_apk);
    QCOMPARE(project, m_dir + "/hello-O/");
    QVERIFY(QFile::exists(project + "apktool.yml"));
    QVERIFY(QFile::exists(project + "smali/com/example/hello/MainActivity.smali"));

    // The project folder is passed without its trailing slash, and the target still comes out as
    // hello-O-R.apk.
    const QString rebuilt = run(QStringLiteral("func2"), m_dir + "/hello-O");
    QCOMPARE(rebuilt, m_dir + "/hello-O-R.apk");
    QVERIFY(QFile::exists(rebuilt));

    const QString signedApk = run(QStringLiteral("func3"), rebuilt);
    QCOMPARE(signedApk, m_dir + "/hello-O-R-S.apk");
    const auto verify = TestSupport::sh("apksigner verify " + QVShellWord::quote(signedApk));
    QVERIFY2(verify.exitCode == 0, verify.err.constData());

    TestSupport::ShellResult align;
    const QString aligned = run(QStringLiteral("func4"), signedApk, &align);
    QCOMPARE(align.exitCode, 0);
    // Either spelling of the success word is accepted in the align log.
    QVERIFY(align.out.contains("Verification succesful") || align.out.contains("Verification successful"));
    QCOMPARE(TestSupport::sh("zipalign -c 4 " + QVShellWord::quote(aligned)).exitCode, 0);
}

void TestToolPipeline::extractDexAndPrintManifest()
{
    const QString dexDir = run(QStringLiteral("func7"), m_apk);
    QCOMPARE(dexDir, m_dir + "/hello-dex/");
    QVERIFY(QFileInfo(dexDir + "classes.dex").size() > 0);

    // A second run writes the document afresh: one XML declaration, well-formed.
    for (int round = 0; round < 2; ++round) {
        const QString xml = run(QStringLiteral("func8"), m_apk);
        QCOMPARE(xml, m_dir + "/hello-AndroidManifest.xml");
        QFile f(xml);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY2(text.contains("package=\"com.example.hello\""), text.constData());
        QVERIFY(text.contains("android.permission.CAMERA"));
        // One declaration and one manifest element on the second round show the file was
        // overwritten, not appended to.
        QCOMPARE(text.count("<?xml"), 1);
        QCOMPARE(text.count("<manifest"), 1);
    }
}

void TestToolPipeline::extractDexTakesEveryDexOfThatArchive()
{
    // A multidex APK under a name unzip would read as a pattern, beside the file that
    // pattern matches, and members that only look like dex files.
    const QString dir = m_tmp.path() + QStringLiteral("/multi");
    QVERIFY(QDir().mkpath(dir + "/assets"));
    // Read as a pattern, app[12]*.apk matches app1x.apk (a, p, p, then 1 from the set, x for the
    // star) but not itself, whose fourth character is '['; only a literal reading opens this
    // archive.
    const QString apk = dir + QStringLiteral("/app[12]*.apk");
    QVERIFY(QFile::copy(TestSupport::fixture(QStringLiteral("hello.apk")), apk));
    // The decoy gets classes3.dex only, so the named archive alone holds classes2.dex.
    QVERIFY(QFile::copy(TestSupport::fixture(QStringLiteral("hello.apk")), dir + "/app1x.apk"));
    for (const char *name : {"classes2.dex", "classes3.dex", "assets/classes9.dex", "notclasses.dex"}) {
        QFile f(dir + '/' + QLatin1StringView(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("dex\n") + name);
    }
    const auto added = TestSupport::sh(QStringLiteral("cd %1 && zip -q %2 classes2.dex classes3.dex assets/classes9.dex "
                                                      "notclasses.dex && zip -q app1x.apk classes3.dex")
                                           .arg(QVShellWord::quote(dir), QVShellWord::quote(apk)));
    QCOMPARE(added.exitCode, 0);
    // The loose copies go, so only extraction can put them in the output folder;
    // assets/classes9.dex stays on disk, but inside a subfolder.
    for (const char *name : {"classes2.dex", "classes3.dex", "notclasses.dex"})
        QVERIFY(QFile::remove(dir + '/' + QLatin1StringView(name)));

    TestSupport::ShellResult r;
    const QString out = run(QStringLiteral("func7"), apk, &r);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(out, dir + "/app[12]*-dex/");
    // Folders are listed too, so an extracted assets folder would show up and fail the comparison.
    QStringList found = QDir(out).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    found.sort();
    QCOMPARE(found, (QStringList{"classes.dex", "classes2.dex", "classes3.dex"}));
    // Over 100 bytes tells the fixture's real classes.dex from the short marker members written
    // above.
    QVERIFY(QFileInfo(out + "classes.dex").size() > 100);
    QFile second(out + "classes2.dex");
    QVERIFY(second.open(QIODevice::ReadOnly));
    // This content can only come from the named archive, because the decoy never held
    // classes2.dex.
    QCOMPARE(second.readAll(), QByteArray("dex\nclasses2.dex"));
}

void TestToolPipeline::dexToJarAndDecompile()
{
    const QString jar = run(QStringLiteral("func5"), m_apk);
    QCOMPARE(jar, m_dir + "/hello-d2j.jar");
    QVERIFY(QFileInfo(jar).size() > 0);

    TestSupport::ShellResult shown;
    // func6 derives no target, so run returns an empty string, yet the sources still land under
    // hello-d2j-src.
    QCOMPARE(run(QStringLiteral("func6"), jar, &shown), QStringLiteral(""));
    QCOMPARE(shown.exitCode, 0);
    // The sources land as .java files beside the jar; the log gets the summary, not the code.
    const QString sources = m_dir + "/hello-d2j-src";
    QVERIFY2(shown.out.contains(QByteArray("decompiled: 1 .java files in " + sources.toUtf8())), shown.out.constData());
    QVERIFY(!shown.out.contains("class MainActivity"));
    QFile java(sources + "/com/example/hello/MainActivity.java");
    QVERIFY(java.open(QIODevice::ReadOnly));
    QVERIFY(java.readAll().contains("class MainActivity"));
}

void TestToolPipeline::classToSmaliNamesMissingDx()
{
    QFile cls(m_dir + "/Main.class");
    QVERIFY(cls.open(QIODevice::WriteOnly));
    cls.write("\xca\xfe\xba\xbe");
    cls.close();
    TestSupport::ShellResult r;
    const QString out = run(QStringLiteral("func9"), cls.fileName(), &r);
    // The target is derived even though the command fails: Main.class becomes Main-smali/.
    QCOMPARE(out, m_dir + "/Main-smali/");
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.err.contains("dx.jar"), r.err.constData());
    // Standard error holds exactly one line, the one that names dx.jar.
    QCOMPARE(r.err.count('\n'), 1);
}

void TestToolPipeline::unzipOpensTheArchiveNamed_data()
{
    // Each row pairs an archive name with a decoy that the name matches when read as a pattern; an
    // empty decoy means no second archive is made.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("decoy");
    QTest::newRow("brackets") << "app[12].apk" << "app1.apk";
    QTest::newRow("star") << "a*.apk" << "ab.apk";
    QTest::newRow("question mark") << "a?.apk" << "ab.apk";
    // A backslash escapes the next character in a pattern, so back\slash.apk read as one would
    // open backslash.apk.
    QTest::newRow("backslash") << "back\\slash.apk" << "backslash.apk";
    QTest::newRow("backslash and bracket") << "b\\[1].apk" << "b1.apk";
    QTest::newRow("backslash in a pattern folder") << "f[1]/c\\d.apk" << "f[1]/cd.apk";
    QTest::newRow("wildcards in the folder") << "g*?[/e.apk" << "gxy[/e.apk";
    QTest::newRow("hidden") << ".h[1].apk" << ".h1.apk";
    QTest::newRow("leading dash, relative") << "-x.apk" << "";
}

void TestToolPipeline::unzipOpensTheArchiveNamed()
{
    QFETCH(QString, name);
    QFETCH(QString, decoy);
    // Each row works in its own folder named by its data tag, so one row's archives cannot answer
    // another.
    const QString dir = m_tmp.path() + "/names/" + QTest::currentDataTag();
    for (const QString &archive : {name, decoy}) {
        if (archive.isEmpty())
            continue;
        const QString path = dir + '/' + archive;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // who.txt is rewritten before each zip, so every archive's only member holds that
        // archive's own name.
        QFile who(dir + "/who.txt");
        QVERIFY(who.open(QIODevice::WriteOnly | QIODevice::Truncate));
        who.write(archive.toUtf8());
        who.close();
        // zip writes the archive to standard output, and the shell redirect creates the file under
        // its exact name.
        const auto made = TestSupport::sh("cd " + QVShellWord::quote(dir) + " && zip -q - who.txt > "
                                          + QVShellWord::quote(path));
        QCOMPARE(made.exitCode, 0);
    }
    // Only the dash row stays relative, resolved against the cd into dir, so the argument itself
    // begins with the dash.
    const QString archive = name.startsWith('-') ? name : dir + '/' + name;
    const auto r = TestSupport::sh("cd " + QVShellWord::quote(dir) + " && unzip -p "
                                   + QVShellWord::quote(QVUnzipCommand::archive(archive)) + " who.txt");
    // Empty standard error and the archive's own name on standard output show unzip opened exactly
    // the named file, not the decoy.
    QCOMPARE(QString::fromUtf8(r.err), QString());
    QCOMPARE(QString::fromUtf8(r.out), name);
}

QTEST_GUILESS_MAIN(TestToolPipeline)
#include "tst_tool_pipeline.moc"
