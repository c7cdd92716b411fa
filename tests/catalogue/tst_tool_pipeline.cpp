#include "catalogue/command.h"
#include "catalogue/console_session.h"
#include "catalogue/wrask_utils.h"
#include "common/test_support.h"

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
    void dexToJarAndDecompile();
    void classToSmaliNamesMissingDx();

private:
    // Runs a function as the console would; returns the derived target.
    QString run(const QString &key, const QString &source, TestSupport::ShellResult *result = nullptr)
    {
        QVConsoleSession session;
        if (!session.switchFunction(key))
            return QString();
        const QString target = session.setSourcePath(source);
        const auto r = TestSupport::sh(session.commandLine());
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
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
    QVWraskUtils::initToolPath();
    QVWraskUtils::initFunc();
    m_dir = m_tmp.path() + QStringLiteral("/my apps/it's");
    QVERIFY(QDir().mkpath(m_dir));
    m_apk = m_dir + QStringLiteral("/hello.apk");
    QVERIFY(QFile::copy(TestSupport::fixture(QStringLiteral("hello.apk")), m_apk));
}

void TestToolPipeline::decodeBuildSignAlign()
{
    const QString project = run(QStringLiteral("func1"), m_apk);
    QCOMPARE(project, m_dir + "/hello-O/");
    QVERIFY(QFile::exists(project + "apktool.yml"));
    QVERIFY(QFile::exists(project + "smali/com/example/hello/MainActivity.smali"));

    const QString rebuilt = run(QStringLiteral("func2"), m_dir + "/hello-O");
    QCOMPARE(rebuilt, m_dir + "/hello-O-R.apk");
    QVERIFY(QFile::exists(rebuilt));

    const QString signedApk = run(QStringLiteral("func3"), rebuilt);
    QCOMPARE(signedApk, m_dir + "/hello-O-R-S.apk");
    const auto verify = TestSupport::sh("apksigner verify " + QVCommand::shellWord(signedApk));
    QVERIFY2(verify.exitCode == 0, verify.err.constData());

    TestSupport::ShellResult align;
    const QString aligned = run(QStringLiteral("func4"), signedApk, &align);
    QCOMPARE(align.exitCode, 0);
    QVERIFY(align.out.contains("Verification succesful") || align.out.contains("Verification successful"));
    QCOMPARE(TestSupport::sh("zipalign -c 4 " + QVCommand::shellWord(aligned)).exitCode, 0);
}

void TestToolPipeline::extractDexAndPrintManifest()
{
    const QString dexDir = run(QStringLiteral("func7"), m_apk);
    QCOMPARE(dexDir, m_dir + "/hello-dex/");
    QVERIFY(QFileInfo(dexDir + "classes.dex").size() > 0);

    const QString xml = run(QStringLiteral("func8"), m_apk);
    QCOMPARE(xml, m_dir + "/hello-AndroidManifest.xml");
    QFile f(xml);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(text.contains("package=\"com.example.hello\""), text.constData());
    QVERIFY(text.contains("android.permission.CAMERA"));
}

void TestToolPipeline::dexToJarAndDecompile()
{
    const QString jar = run(QStringLiteral("func5"), m_apk);
    QCOMPARE(jar, m_dir + "/hello-d2j.jar");
    QVERIFY(QFileInfo(jar).size() > 0);

    TestSupport::ShellResult shown;
    QCOMPARE(run(QStringLiteral("func6"), jar, &shown), QStringLiteral(""));
    QVERIFY2(shown.out.contains("class MainActivity"), shown.out.constData());
}

void TestToolPipeline::classToSmaliNamesMissingDx()
{
    QFile cls(m_dir + "/Main.class");
    QVERIFY(cls.open(QIODevice::WriteOnly));
    cls.write("\xca\xfe\xba\xbe");
    cls.close();
    TestSupport::ShellResult r;
    const QString out = run(QStringLiteral("func9"), cls.fileName(), &r);
    QCOMPARE(out, m_dir + "/Main-smali/");
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.err.contains("dx.jar"), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
}

QTEST_GUILESS_MAIN(TestToolPipeline)
#include "tst_tool_pipeline.moc"
