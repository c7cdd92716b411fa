#include "common/test_support.h"

#include "catalogue/signing_key.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

// Finish APK and New key from the command line, with the real tools: the fixture APK is
// decoded and built again, then finished with the test key and with keystores of our own.
class TestFinishApk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keygenMakesAPrivateKeystore();
    void finishes_data();
    void finishes();
    void failuresLeaveNothing_data();
    void failuresLeaveNothing();
    void passwordsStayOffCommandLines_data();
    void passwordsStayOffCommandLines();
    void sigtermStopsAndCleansUp();
    void probe_data();
    void probe();
    void zipalignWarnsOnSignedSource_data();
    void zipalignWarnsOnSignedSource();
    void runRefusesTheChainFunction();

private:
    struct Cli
    {
        Cli(const QStringList &a, const QStringList &e = {}, const QByteArray &i = {},
            const QString &r = TestSupport::resourcesDir(), const QString &p = {})
            : args(a), env(e), input(i), resources(r), pathFirst(p)
        {
        }
        QStringList args;
        QStringList env;  // NAME=VALUE added to the environment
        QByteArray input; // standard input
        QString resources;
        QString pathFirst; // a folder put before PATH
    };
    TestSupport::ShellResult cli(const Cli &c);
    QProcess *startCli(const Cli &c);
    // Lines of `apksigner verify -v --print-certs` (the real one) and its status.
    TestSupport::ShellResult verify(const QString &apk, bool v4 = false);
    static QString sha256FromKeytool(const QByteArray &keytoolOutput);
    QString emptyTmp();

    QTemporaryDir m_dir;
    QString m_rebuilt;    // hello.apk decoded and built again
    QString m_p12;        // made by keygen, password kStorePass
    QString m_p12Digest;
    QString m_jks;        // JKS whose key has a password of its own
    QString m_jksDigest;
    QString m_testKeyDigest;
    int m_tmpCount = 0;
};

namespace {
const QByteArray kStorePass = "s3cret-Store!pw";
const QByteArray kKeyPass = "an0ther-Key%pw";
const QString kApksigner = QStringLiteral("/usr/bin/apksigner");
} // namespace

TestSupport::ShellResult TestFinishApk::cli(const Cli &c)
{
    std::unique_ptr<QProcess> p(startCli(c));
    if (!p->waitForFinished(300000)) {
        p->kill();
        p->waitForFinished();
    }
    return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1, p->readAllStandardOutput(),
            p->readAllStandardError()};
}

QProcess *TestFinishApk::startCli(const Cli &c)
{
    auto *p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &pair : c.env)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    if (!c.pathFirst.isEmpty())
        env.insert(QStringLiteral("PATH"), c.pathFirst + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    p->setProcessEnvironment(env);
    p->start(TestSupport::binDir() + "/apkdesk-cli", QStringList{"--resources", c.resources} + c.args);
    p->write(c.input);
    p->closeWriteChannel();
    return p;
}

TestSupport::ShellResult TestFinishApk::verify(const QString &apk, bool v4)
{
    QStringList args{"verify", "-v", "--print-certs"};
    if (v4)
        args << "--v4-signature-file" << apk + ".idsig";
    QProcess p;
    p.start(kApksigner, args << apk);
    p.waitForFinished(300000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

QString TestFinishApk::sha256FromKeytool(const QByteArray &keytoolOutput)
{
    const auto m = QRegularExpression(QStringLiteral("SHA256: ([0-9A-F:]+)")).match(QString::fromUtf8(keytoolOutput));
    return m.hasMatch() ? m.captured(1).remove(QLatin1Char(':')).toLower() : QString();
}

QString TestFinishApk::emptyTmp()
{
    const QString dir = m_dir.filePath(QStringLiteral("tmp%1").arg(++m_tmpCount));
    QDir().mkpath(dir);
    return dir;
}

void TestFinishApk::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo(TestSupport::resourcesDir() + "/apksigner").isExecutable(), "apksigner is not provisioned");
    // decode → (edit) → build, as a user would, with the CLI's runs of the console functions.
    const QString apk = m_dir.filePath("hello.apk");
    QVERIFY(QFile::copy(TestSupport::fixture("hello.apk"), apk));
    auto r = cli({{"run", "func1", apk}});
    QVERIFY2(r.exitCode == 0, r.out.constData());
    QFile strings(m_dir.filePath("hello-O/res/values/strings.xml"));
    if (strings.exists()) {
        QVERIFY(strings.open(QIODevice::ReadWrite));
        const QByteArray edited = strings.readAll().replace("</resources>", "<string name=\"edited\">yes</string></resources>");
        strings.resize(0);
        strings.write(edited);
        strings.close();
    }
    r = cli({{"run", "func2", m_dir.filePath("hello-O")}});
    QVERIFY2(r.exitCode == 0, r.out.constData());
    m_rebuilt = m_dir.filePath("hello-O-R.apk");
    QVERIFY(QFileInfo(m_rebuilt).isFile());

    m_p12 = m_dir.filePath("release.p12");
    r = cli({{"keygen", m_p12, "--alias", "release", "--dname", "CN=Jane Doe, O=Example", "--validity-years", "30",
              "--ks-pass", "env:APKDESK_TEST_PW"},
             {"APKDESK_TEST_PW=" + QString::fromLatin1(kStorePass)}});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const auto list = TestSupport::sh("printf '%s\\n' '" + QString::fromLatin1(kStorePass) + "' | keytool -list -v -keystore '"
                                      + m_p12 + "' -storepass:file /dev/stdin");
    m_p12Digest = sha256FromKeytool(list.out);
    QVERIFY2(!m_p12Digest.isEmpty(), list.out.constData());

    m_jks = m_dir.filePath("legacy.jks");
    auto made = TestSupport::sh(QStringLiteral("KS=%1 KP=%2 keytool -genkeypair -storetype JKS -keystore '%3' -alias old "
                                               "-keyalg RSA -keysize 2048 -validity 400 -dname CN=Old "
                                               "-storepass:env KS -keypass:env KP 2>&1")
                                    .arg(QString::fromLatin1(kStorePass), QString::fromLatin1(kKeyPass), m_jks));
    QVERIFY2(made.exitCode == 0, made.out.constData());
    made = TestSupport::sh(QStringLiteral("KS=%1 keytool -list -v -storetype JKS -keystore '%2' -storepass:env KS")
                               .arg(QString::fromLatin1(kStorePass), m_jks));
    m_jksDigest = sha256FromKeytool(made.out);
    QVERIFY2(!m_jksDigest.isEmpty(), made.out.constData());

    const auto cert = TestSupport::sh("keytool -printcert -file '" + TestSupport::resourcesDir() + "/testkey.x509.pem'");
    m_testKeyDigest = sha256FromKeytool(cert.out);
    QVERIFY2(!m_testKeyDigest.isEmpty(), cert.out.constData());
}

void TestFinishApk::keygenMakesAPrivateKeystore()
{
    QFileInfo info(m_p12);
    QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    const auto list = TestSupport::sh("KS='" + QString::fromLatin1(kStorePass) + "' keytool -list -v -keystore '" + m_p12
                                      + "' -storepass:env KS");
    QVERIFY(list.out.contains("Keystore type: PKCS12"));
    QVERIFY(list.out.contains("Alias name: release"));
    QVERIFY(list.out.contains("CN=Jane Doe, O=Example"));

    // An existing keystore is never touched; a short password is refused before keytool runs.
    const QByteArray before = [&] { QFile f(m_p12); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    auto r = cli({{"keygen", m_p12, "--alias", "x", "--dname", "CN=X", "--ks-pass", "stdin"}, {}, kStorePass + "\n"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains("already exists"));
    QFile again(m_p12);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), before);
    const QString fresh = m_dir.filePath("short.p12");
    r = cli({{"keygen", fresh, "--alias", "x", "--dname", "CN=X", "--ks-pass", "stdin"}, {}, "abc\n"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains("at least 6"));
    QVERIFY(!QFileInfo::exists(fresh));
}

void TestFinishApk::finishes_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("digest"); // member holding the expected signer
    QTest::addColumn<bool>("v4");

    QTest::newRow("test key") << QStringList{} << QStringList{} << QByteArray() << "test" << false;
    QTest::newRow("keygen keystore, env:") << QStringList{"--ks", "P12", "--ks-key-alias", "release", "--ks-pass", "env:APKDESK_PW"}
                                           << QStringList{"APKDESK_PW=" + QString::fromLatin1(kStorePass)} << QByteArray()
                                           << "p12" << false;
    QTest::newRow("keygen keystore, file:, v4") << QStringList{"--ks", "P12", "--ks-key-alias", "release", "--ks-pass",
                                                               "file:PWFILE", "--v4"}
                                                << QStringList{} << QByteArray() << "p12" << true;
    QTest::newRow("JKS, key password, stdin") << QStringList{"--ks", "JKS", "--ks-key-alias", "old", "--ks-pass", "stdin",
                                                             "--key-pass", "stdin"}
                                              << QStringList{} << kStorePass + "\n" + kKeyPass + "\n" << "jks" << false;
}

void TestFinishApk::finishes()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, env);
    QFETCH(QByteArray, input);
    QFETCH(QString, digest);
    QFETCH(bool, v4);

    const QString pwFile = m_dir.filePath("pw.txt");
    {
        QFile f(pwFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kStorePass + "\n");
    }
    options.replaceInStrings(QStringLiteral("P12"), m_p12);
    options.replaceInStrings(QStringLiteral("JKS"), m_jks);
    options.replaceInStrings(QStringLiteral("PWFILE"), pwFile);
    const QString target = m_dir.filePath(QStringLiteral("out-%1.apk").arg(QTest::currentDataTag()).replace(' ', '_'));
    const QString tmp = emptyTmp();
    const auto r = cli({QStringList{"finish", m_rebuilt, target} + options, env << "TMPDIR=" + tmp, input});
    QVERIFY2(r.exitCode == 0, QByteArray(r.out + r.err).constData());
    QCOMPARE(r.err, QByteArray());
    for (const QByteArray &secret : {kStorePass, kKeyPass})
        QVERIFY(!r.out.contains(secret) && !r.err.contains(secret));
    // The three steps, each framed in the log, and the result.
    QVERIFY(r.out.contains("zipalign' -f -p 4 '") || r.out.contains("zipalign -f -p 4"));
    QVERIFY(r.out.contains(" sign --v1-signing-enabled true --v2-signing-enabled true --v3-signing-enabled true"));
    QVERIFY(r.out.contains(" verify -v --print-certs "));
    QVERIFY(r.out.contains(QByteArray("Finish APK: wrote " + target.toUtf8())));
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    const auto v = verify(target, v4);
    QVERIFY2(v.exitCode == 0, QByteArray(v.out + v.err).constData());
    for (const char *scheme : {"v1 scheme (JAR signing): true", "v2 scheme (APK Signature Scheme v2): true",
                               "v3 scheme (APK Signature Scheme v3): true"})
        QVERIFY2(v.out.contains(scheme), v.out.constData());
    QCOMPARE(v.out.contains("v4 scheme (APK Signature Scheme v4): true"), v4);
    QCOMPARE(QFileInfo::exists(target + ".idsig"), v4);
    const QString expected = digest == u"test" ? m_testKeyDigest : digest == u"p12" ? m_p12Digest : m_jksDigest;
    QVERIFY2(v.out.contains(QByteArray("Signer #1 certificate SHA-256 digest: " + expected.toLatin1())), v.out.constData());
    const auto aligned = TestSupport::sh("zipalign -c -p 4 '" + target + "'");
    QCOMPARE(aligned.exitCode, 0);
}

void TestFinishApk::failuresLeaveNothing_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("existingTarget");

    const QStringList ks{"--ks", "P12", "--ks-key-alias", "release", "--ks-pass", "env:PW"};
    QTest::newRow("wrong password") << "REBUILT" << ks << QStringList{"PW=wrong-password"} << 1
                                    << "\"apksigner sign\" failed" << false;
    QTest::newRow("wrong password keeps an older target")
        << "REBUILT" << ks << QStringList{"PW=wrong-password"} << 1 << "\"apksigner sign\" failed" << true;
    QTest::newRow("missing alias") << "REBUILT"
                                   << QStringList{"--ks", "P12", "--ks-key-alias", "nosuch", "--ks-pass", "env:PW"}
                                   << QStringList{"PW=" + QString::fromLatin1(kStorePass)} << 1
                                   << "\"apksigner sign\" failed" << false;
    QTest::newRow("not a zip") << "NOTZIP" << QStringList{} << QStringList{} << 1 << "is not a zip archive" << false;
    QTest::newRow("no such keystore") << "REBUILT"
                                      << QStringList{"--ks", "/nonexistent/k.p12", "--ks-key-alias", "a", "--ks-pass", "env:PW"}
                                      << QStringList{"PW=whatever1"} << 1 << "is not a file" << false;
    QTest::newRow("unset variable") << "REBUILT" << ks << QStringList{} << 1 << "PW is not set" << false;
    QTest::newRow("inline password refused")
        << "REBUILT" << QStringList{"--ks", "P12", "--ks-key-alias", "release", "--ks-pass", "pass:secret"} << QStringList{}
        << 1 << "takes env:VAR, file:PATH or stdin" << false;
    QTest::newRow("alias without keystore") << "REBUILT" << QStringList{"--ks-key-alias", "release"} << QStringList{} << 2
                                            << "--ks-key-alias needs --ks" << false;
}

void TestFinishApk::failuresLeaveNothing()
{
    QFETCH(QString, source);
    QFETCH(QStringList, options);
    QFETCH(QStringList, env);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QFETCH(bool, existingTarget);

    source = source == u"NOTZIP" ? TestSupport::fixture("not-an-apk.apk") : m_rebuilt;
    options.replaceInStrings(QStringLiteral("P12"), m_p12);
    const QString target = m_dir.filePath("failed.apk");
    QFile::remove(target);
    if (existingTarget) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older result");
    }
    const QString tmp = emptyTmp();
    const auto r = cli({QStringList{"finish", source, target} + options, env << "TMPDIR=" + tmp});
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains(reason.toUtf8()), r.err.constData());
    if (existingTarget) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("an older result"));
    } else {
        QVERIFY(!QFileInfo::exists(target));
    }
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    QVERIFY(!r.out.contains(kStorePass) && !r.err.contains(kStorePass));
}

// Stand-ins for apksigner and keytool hold still while the test reads their process
// arguments and environment, then keep what reached them on standard input.
void TestFinishApk::passwordsStayOffCommandLines_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expectedStdin");

    QTest::newRow("finish, stdin") << "apksigner"
                                   << QStringList{"finish", "REBUILT", "OUT", "--ks", "P12", "--ks-key-alias", "release"}
                                   << QStringList{} << kStorePass + "\n" << kStorePass + "\n";
    QTest::newRow("finish, env: and key password from file:")
        << "apksigner"
        << QStringList{"finish", "REBUILT", "OUT", "--ks", "P12", "--ks-key-alias", "release", "--ks-pass", "env:PW",
                       "--key-pass", "file:KEYFILE"}
        << QStringList{"PW=" + QString::fromLatin1(kStorePass)} << QByteArray() << kStorePass + "\n" + kKeyPass + "\n";
    QTest::newRow("keygen, env:") << "keytool"
                                  << QStringList{"keygen", "NEWKS", "--alias", "a", "--dname", "CN=A", "--ks-pass", "env:PW"}
                                  << QStringList{"PW=" + QString::fromLatin1(kStorePass)} << QByteArray() << kStorePass + "\n";
}

void TestFinishApk::passwordsStayOffCommandLines()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expectedStdin);

    QTemporaryDir work;
    const QString standIns = work.filePath("bin");
    QDir().mkpath(standIns);
    // A resource folder like the real one, but with the stand-in as apksigner.
    const QString res = work.filePath("res");
    QDir().mkpath(res);
    for (const QFileInfo &entry : QDir(TestSupport::resourcesDir()).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        if (entry.fileName() != u"apksigner")
            QFile::link(entry.absoluteFilePath(), res + "/" + entry.fileName());
    }
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "echo $$ > '%1/pid'\n"
                                          "n=0; while [ ! -e '%1/go' ] && [ $n -lt 2400 ]; do sleep 0.05; n=$((n+1)); done\n"
                                          "cat > '%1/stdin'\n"
                                          "exit 3\n")
                               .arg(work.path());
    const QString standIn = (tool == u"apksigner" ? res : standIns) + "/" + tool;
    {
        QFile f(standIn);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(script.toUtf8());
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString keyFile = work.filePath("key.txt");
    {
        QFile f(keyFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kKeyPass + "\n");
    }
    const QString out = work.filePath("out.apk");
    args.replaceInStrings(QStringLiteral("REBUILT"), m_rebuilt);
    args.replaceInStrings(QStringLiteral("OUT"), out);
    args.replaceInStrings(QStringLiteral("P12"), m_p12);
    args.replaceInStrings(QStringLiteral("KEYFILE"), keyFile);
    args.replaceInStrings(QStringLiteral("NEWKS"), work.filePath("new.p12"));

    std::unique_ptr<QProcess> p(startCli({args, env, input, res, standIns}));
    // Whatever happens below, the stand-in is let go and apkdesk-cli ends.
    const auto release = qScopeGuard([&] {
        QFile go(work.filePath("go"));
        go.open(QIODevice::WriteOnly);
        go.close();
        if (!p->waitForFinished(60000)) {
            p->kill();
            p->waitForFinished();
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(work.filePath("pid")).size() > 0, 300000);
    QFile pidFile(work.filePath("pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);
    // The stand-in, the shell that started it and apkdesk-cli itself.
    QList<qint64> pids{pid, p->processId()};
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QVERIFY(stat.open(QIODevice::ReadOnly));
        const QByteArray line = stat.readAll();
        pids << line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
    }
    bool sawToolArguments = false;
    for (qint64 each : std::as_const(pids)) {
        for (const char *what : {"cmdline", "environ"}) {
            QFile f(QStringLiteral("/proc/%1/%2").arg(each).arg(QLatin1StringView(what)));
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
            const QByteArray text = f.readAll();
            if (each == pid && qstrcmp(what, "cmdline") == 0)
                sawToolArguments = text.contains(tool == u"apksigner" ? "--ks-pass\0stdin" : QByteArray("-storepass:file"));
            if (each == p->processId() && qstrcmp(what, "environ") == 0)
                continue; // the variable the user named is the user's own
            QVERIFY2(!text.contains(kStorePass), qPrintable(f.fileName()));
            QVERIFY2(!text.contains(kKeyPass), qPrintable(f.fileName()));
        }
    }
    QVERIFY(sawToolArguments);
    QFile go(work.filePath("go"));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    QVERIFY(p->waitForFinished(300000));
    QCOMPARE(p->exitCode(), 1);
    const QByteArray log = p->readAllStandardOutput();
    const QByteArray err = p->readAllStandardError();
    QVERIFY(!log.contains(kStorePass) && !err.contains(kStorePass));
    QVERIFY(!log.contains(kKeyPass) && !err.contains(kKeyPass));
    QFile received(work.filePath("stdin"));
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), expectedStdin);
    QVERIFY(!QFileInfo::exists(out));
    QVERIFY(!QFileInfo::exists(work.filePath("new.p12")));
}

void TestFinishApk::sigtermStopsAndCleansUp()
{
    QTemporaryDir work;
    const QString res = work.filePath("res");
    QDir().mkpath(res);
    for (const QFileInfo &entry : QDir(TestSupport::resourcesDir()).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        if (entry.fileName() != u"zipalign")
            QFile::link(entry.absoluteFilePath(), res + "/" + entry.fileName());
    }
    QFile slow(res + "/zipalign");
    QVERIFY(slow.open(QIODevice::WriteOnly));
    slow.write("#!/bin/sh\necho aligning slowly\nexec sleep 1000\n");
    slow.close();
    slow.setPermissions(slow.permissions() | QFile::ExeOwner);
    const QString tmp = emptyTmp();
    const QString target = work.filePath("out.apk");
    std::unique_ptr<QProcess> p(startCli({{"finish", m_rebuilt, target}, {"TMPDIR=" + tmp}, {}, res}));
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += p->readAllStandardOutput()).contains("aligning slowly"), 120000);
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
    p->terminate();
    QVERIFY(p->waitForFinished(60000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 1);
    QVERIFY(p->readAllStandardError().contains("stopped during \"zipalign\""));
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    QVERIFY(!QFileInfo::exists(target));
}

void TestFinishApk::probe_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("kind");
    QTest::newRow("text file") << TestSupport::fixture("not-an-apk.apk") << int(QVApkArchive::Kind::NotZip);
    QTest::newRow("missing") << m_dir.filePath("nope.apk") << int(QVApkArchive::Kind::NotZip);
    QTest::newRow("unsigned APK") << TestSupport::fixture("hello.apk") << int(QVApkArchive::Kind::Zip);
    QTest::newRow("finished APK") << m_dir.filePath("out-test_key.apk") << int(QVApkArchive::Kind::ZipWithSigningBlock);
    QTest::newRow("zip with comment") << m_dir.filePath("commented.zip") << int(QVApkArchive::Kind::Zip);
}

void TestFinishApk::probe()
{
    QFETCH(QString, file);
    QFETCH(int, kind);
    if (file.endsWith(u"commented.zip") && !QFileInfo::exists(file)) {
        const auto r = TestSupport::sh("cd '" + m_dir.path() + "' && printf x > a.txt && zip -q commented.zip a.txt"
                                       " && echo 'PK a comment that looks like PK' | zip -q -z commented.zip");
        QCOMPARE(r.exitCode, 0);
    }
    QCOMPARE(int(QVApkArchive::probe(file)), kind);
}

void TestFinishApk::zipalignWarnsOnSignedSource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("warns");
    QTest::newRow("v2-signed") << m_dir.filePath("out-test_key.apk") << true;
    QTest::newRow("unsigned") << m_rebuilt << false;
}

void TestFinishApk::zipalignWarnsOnSignedSource()
{
    QFETCH(QString, source);
    QFETCH(bool, warns);
    QVERIFY(QFileInfo::exists(source));
    const QString target = m_dir.filePath("aligned.apk");
    const auto r = cli({{"run", "func4", source, target}});
    QCOMPARE(r.exitCode, 0);
    const qsizetype note = r.out.indexOf("Aligning it moves the entries that signature covers");
    QCOMPARE(note >= 0, warns);
    if (warns) // after the command, before the tool's own output
        QVERIFY(note < r.out.indexOf("Verification succes"));
}

void TestFinishApk::runRefusesTheChainFunction()
{
    for (const char *sub : {"run", "command"}) {
        const auto r = cli({{sub, "func11", m_rebuilt}});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("apkdesk-cli finish"));
    }
    const auto r = cli({{"target", "func11", "/apps/game.apk"}});
    QCOMPARE(r.out, QByteArray("/apps/game-F.apk\n"));
}

QTEST_GUILESS_MAIN(TestFinishApk)
#include "tst_finish_apk.moc"
