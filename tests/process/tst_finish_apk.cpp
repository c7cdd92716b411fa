/*
 * Runs the apkdesk-cli executable as a child process to test finishing an APK (aligning, signing
 * with apksigner, verifying) and making keystores with keygen, and calls the zip probe and aligner
 * classes directly. initTestCase builds shared state once: an APK decoded and rebuilt through the
 * CLI, a PKCS#12 keystore from keygen, a JKS made by keytool, and the SHA-256 digests of those
 * signers and of the test key. Later slots read these members, and probe and
 * zipalignRefusesSignedSource open out-test_key.apk written by the "test key" row of finishes, so
 * they rely on Qt Test running slots in declaration order. Most runs point TMPDIR at a fresh
 * folder from emptyTmp and require it to end empty, and check that neither password appears in
 * output.
 */
#include "common/test_support.h"

#include "apk/zip_aligner.h"
#include "apk/zip_archive.h"
#include "catalogue/signing_key.h"

#include <QBuffer>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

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
    void endlessPasswordsAreRefused_data();
    void endlessPasswordsAreRefused();
    void unwritableSignatureFileKeepsTheOlderPair_data();
    void unwritableSignatureFileKeepsTheOlderPair();
    void passwordsStayOffCommandLines_data();
    void passwordsStayOffCommandLines();
    void sigtermStopsAndCleansUp();
    void probe_data();
    void probe();
    void zipalignRefusesSignedSource_data();
    void zipalignRefusesSignedSource();
    void runRefusesTheChainFunction();
    void alignsNativeLibraries_data();
    void alignsNativeLibraries();
    void alignerKeepsEveryMember_data();
    void alignerKeepsEveryMember();
    void alignerRefusesOverlappingMembers();
    void signingFailuresAreExplained_data();
    void signingFailuresAreExplained();
    void racingKeygensKeepOneKeyNeverReadable();
    void keygenRefusesALinkToNothing();

private:
    // One CLI invocation; the defaulted constructor lets a braced list give just the arguments, or
    // add environment, standard input, a resource folder and a PATH prefix.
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
    // Runs the CLI to the end with a five-minute limit, killing it on timeout, and returns exit
    // code, stdout and stderr.
    TestSupport::ShellResult cli(const Cli &c);
    // Starts the CLI without waiting; the returned QProcess has no parent, so the caller owns and
    // must delete it.
    QProcess *startCli(const Cli &c);
    // Lines of `apksigner verify -v --print-certs` (the real one) and its status.
    TestSupport::ShellResult verify(const QString &apk, bool v4 = false);
    // keytool prints the digest as uppercase colon-separated hex, so "SHA256: AB:CD" becomes
    // "abcd", the form apksigner prints; an empty string means no digest line was found.
    static QString sha256FromKeytool(const QByteArray &keytoolOutput);
    // Each call makes a new folder tmp1, tmp2, … under m_dir, so every check of an empty TMPDIR
    // starts from nothing left by an earlier run.
    QString emptyTmp();
    // What the file holds, or "(none)" when there is no file.
    static QByteArray olderTarget(const QString &path);

    // Lives for the whole test case and holds every shared file the slots read.
    QTemporaryDir m_dir;
    QString m_rebuilt;    // hello.apk decoded and built again
    QString m_p12;        // made by keygen, password kStorePass
    // Lowercase hex without colons, as returned by sha256FromKeytool; finishes compares it with
    // apksigner's signer line.
    QString m_p12Digest;
    QString m_jks;        // JKS whose key has a password of its own
    QString m_jksDigest;
    // Digest of testkey.x509.pem from the resources, the signer expected when finish is given no
    // --ks.
    QString m_testKeyDigest;
    // Only emptyTmp advances it, so folder names never repeat within a run.
    int m_tmpCount = 0;
};

namespace {
// Long enough for keygen's six-byte minimum; tests search every output, command line and
// environment for these exact bytes.
const QByteArray kStorePass = "s3cret-Store!pw";
// The JKS key's own password, distinct from the store password so a mix-up between the two is
// detected.
const QByteArray kKeyPass = "an0ther-Key%pw";
// The system apksigner, not the copy in the resources, so verification does not go through the
// tool the CLI itself used.
const QString kApksigner = QStringLiteral("/usr/bin/apksigner");
} // namespace

TestSupport::ShellResult TestFinishApk::cli(const Cli &c)
{
    std::unique_ptr<QProcess> p(startCli(c));
    // 300000 ms is five minutes; after kill the second wait collects the process so its status can
    // be read.
    if (!p->waitForFinished(300000)) {
        p->kill();
        p->waitForFinished();
    }
    // A crash or kill is reported as -1, which matches none of the 0, 1 or 2 the tests expect.
    return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1, p->readAllStandardOutput(),
            p->readAllStandardError()};
}

QProcess *TestFinishApk::startCli(const Cli &c)
{
    auto *p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the first '=' splits name from value, so "A=b=c" sets A to "b=c".
    for (const QString &pair : c.env)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    // The folder goes before the inherited PATH so scripts placed there are found ahead of the
    // system tools.
    if (!c.pathFirst.isEmpty())
        env.insert(QStringLiteral("PATH"), c.pathFirst + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    p->setProcessEnvironment(env);
    p->start(TestSupport::binDir() + "/apkdesk-cli", QStringList{"--resources", c.resources} + c.args);
    // Input is written, then the channel closed, so a CLI reading passwords from stdin sees end of
    // input instead of waiting.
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
    // Returns empty when no digest is found, which the callers treat as a failure.
    return m.hasMatch() ? m.captured(1).remove(QLatin1Char(':')).toLower() : QString();
}

QByteArray TestFinishApk::olderTarget(const QString &path)
{
    QFile file(path);
    // "(none)" lets one QCOMPARE tell a missing file from one with any content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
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
    // The CLI signs with the apksigner inside the resource folder, so nothing below can run
    // without it.
    QVERIFY2(QFileInfo(TestSupport::resourcesDir() + "/apksigner").isExecutable(), "apksigner is not provisioned");
    // decode → (edit) → build, as a user would, with the CLI's runs of the console functions.
    const QString apk = m_dir.filePath("hello.apk");
    QVERIFY(QFile::copy(TestSupport::fixture("hello.apk"), apk));
    // func1 decodes hello.apk into the hello-O folder that the next lines edit and func2 builds.
    auto r = cli({{"run", "func1", apk}});
    QVERIFY2(r.exitCode == 0, r.out.constData());
    QFile strings(m_dir.filePath("hello-O/res/values/strings.xml"));
    // The edit runs only when the strings file exists; when it does, the rebuilt APK differs from
    // the fixture.
    if (strings.exists()) {
        QVERIFY(strings.open(QIODevice::ReadWrite));
        const QByteArray edited = strings.readAll().replace("</resources>", "<string name=\"edited\">yes</string></resources>");
        // Opening ReadWrite does not truncate, so the file is emptied before the edited text is
        // written back from the start.
        strings.resize(0);
        strings.write(edited);
        strings.close();
    }
    // func2 builds hello-O into hello-O-R.apk, the unsigned source every finish test uses.
    r = cli({{"run", "func2", m_dir.filePath("hello-O")}});
    QVERIFY2(r.exitCode == 0, r.out.constData());
    m_rebuilt = m_dir.filePath("hello-O-R.apk");
    QVERIFY(QFileInfo(m_rebuilt).isFile());

    m_p12 = m_dir.filePath("release.p12");
    // The password comes from an environment variable, so it never appears among the CLI's
    // arguments.
    r = cli({{"keygen", m_p12, "--alias", "release", "--dname", "CN=Jane Doe, O=Example", "--validity-years", "30",
              "--ks-pass", "env:APKDESK_TEST_PW"},
             {"APKDESK_TEST_PW=" + QString::fromLatin1(kStorePass)}});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // The password is piped to keytool and read from /dev/stdin, keeping it off keytool's command
    // line.
    const auto list = TestSupport::sh("printf '%s\\n' '" + QString::fromLatin1(kStorePass) + "' | keytool -list -v -keystore '"
                                      + m_p12 + "' -storepass:file /dev/stdin");
    m_p12Digest = sha256FromKeytool(list.out);
    QVERIFY2(!m_p12Digest.isEmpty(), list.out.constData());

    m_jks = m_dir.filePath("legacy.jks");
    // A JKS whose key has its own password (KP), passed to keytool through environment variables.
    auto made = TestSupport::sh(QStringLiteral("KS=%1 KP=%2 keytool -genkeypair -storetype JKS -keystore '%3' -alias old "
                                               "-keyalg RSA -keysize 2048 -validity 400 -dname CN=Old "
                                               "-storepass:env KS -keypass:env KP 2>&1")
                                    .arg(QString::fromLatin1(kStorePass), QString::fromLatin1(kKeyPass), m_jks));
    QVERIFY2(made.exitCode == 0, made.out.constData());
    made = TestSupport::sh(QStringLiteral("KS=%1 keytool -list -v -storetype JKS -keystore '%2' -storepass:env KS")
                               .arg(QString::fromLatin1(kStorePass), m_jks));
    m_jksDigest = sha256FromKeytool(made.out);
    QVERIFY2(!m_jksDigest.isEmpty(), made.out.constData());

    // Digest of the certificate for the key finish uses when no keystore is given.
    const auto cert = TestSupport::sh("keytool -printcert -file '" + TestSupport::resourcesDir() + "/testkey.x509.pem'");
    m_testKeyDigest = sha256FromKeytool(cert.out);
    QVERIFY2(!m_testKeyDigest.isEmpty(), cert.out.constData());
}

void TestFinishApk::keygenMakesAPrivateKeystore()
{
    QFileInfo info(m_p12);
    // The keystore file must have no group or other read or write bits.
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
    // "abc" is three bytes, under the six-byte minimum, and no file may be created.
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
    // "test", "p12" or "jks", mapped to the matching digest member where the expected signer is
    // chosen.
    QTest::addColumn<QString>("digest"); // member holding the expected signer
    QTest::addColumn<bool>("v4");

    QTest::newRow("test key") << QStringList{} << QStringList{} << QByteArray() << "test" << false;
    QTest::newRow("keygen keystore, env:") << QStringList{"--ks", "P12", "--ks-key-alias", "release", "--ks-pass", "env:APKDESK_PW"}
                                           << QStringList{"APKDESK_PW=" + QString::fromLatin1(kStorePass)} << QByteArray()
                                           << "p12" << false;
    // PWFILE is replaced by a file holding the store password followed by a newline.
    QTest::newRow("keygen keystore, file:, v4") << QStringList{"--ks", "P12", "--ks-key-alias", "release", "--ks-pass",
                                                               "file:PWFILE", "--v4"}
                                                << QStringList{} << QByteArray() << "p12" << true;
    // Both passwords come from stdin, one line each: store password first, then key password.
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
    // Placeholders are replaced inside each option, so tokens like P12 turn into the real keystore
    // and password-file paths.
    options.replaceInStrings(QStringLiteral("P12"), m_p12);
    options.replaceInStrings(QStringLiteral("JKS"), m_jks);
    options.replaceInStrings(QStringLiteral("PWFILE"), pwFile);
    // Spaces in the row tag become underscores: "test key" writes out-test_key.apk, the file probe
    // and zipalignRefusesSignedSource later open.
    const QString target = m_dir.filePath(QStringLiteral("out-%1.apk").arg(QTest::currentDataTag()).replace(' ', '_'));
    const QString tmp = emptyTmp();
    // TMPDIR points at an empty folder so anything the CLI leaves there shows up below.
    const auto r = cli({QStringList{"finish", m_rebuilt, target} + options, env << "TMPDIR=" + tmp, input});
    QVERIFY2(r.exitCode == 0, QByteArray(r.out + r.err).constData());
    // A successful finish writes nothing to stderr.
    QCOMPARE(r.err, QByteArray());
    for (const QByteArray &secret : {kStorePass, kKeyPass})
        QVERIFY(!r.out.contains(secret) && !r.err.contains(secret));
    // The three steps, each framed in the log, and the result.
    QVERIFY(r.out.contains("stored members on 4 bytes, stored native libraries on 16 KB pages"));
    QVERIFY(r.out.contains(" sign --v1-signing-enabled true --v2-signing-enabled true --v3-signing-enabled true"));
    QVERIFY(r.out.contains(" verify -v --print-certs "));
    QVERIFY(r.out.contains(QByteArray("Finish APK: wrote " + target.toUtf8())));
    // The temporary folder must be empty again after a successful run.
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    const auto v = verify(target, v4);
    QVERIFY2(v.exitCode == 0, QByteArray(v.out + v.err).constData());
    for (const char *scheme : {"v1 scheme (JAR signing): true", "v2 scheme (APK Signature Scheme v2): true",
                               "v3 scheme (APK Signature Scheme v3): true"})
        QVERIFY2(v.out.contains(scheme), v.out.constData());
    // v4 appears in the verification result, and the .idsig file exists, exactly when the row
    // asked for it.
    QCOMPARE(v.out.contains("v4 scheme (APK Signature Scheme v4): true"), v4);
    QCOMPARE(QFileInfo::exists(target + ".idsig"), v4);
    const QString expected = digest == u"test" ? m_testKeyDigest : digest == u"p12" ? m_p12Digest : m_jksDigest;
    QVERIFY2(v.out.contains(QByteArray("Signer #1 certificate SHA-256 digest: " + expected.toLatin1())), v.out.constData());
    // Checks with zipalign that the finished file kept its alignment through signing.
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
    // Empty when stderr should hold only the one-line reason.
    QTest::addColumn<QString>("explained"); // the start of the cause said before the reason

    const QStringList ks{"--ks", "P12", "--ks-key-alias", "release", "--ks-pass", "env:PW"};
    // Exit code 1 marks failures while running; the rows expecting 2 are option combinations
    // refused before any work.
    QTest::newRow("wrong password") << "REBUILT" << ks << QStringList{"PW=wrong-password"} << 1
                                    << "\"apksigner sign\" failed" << false << "The keystore refused the password";
    QTest::newRow("wrong password keeps an older target")
        << "REBUILT" << ks << QStringList{"PW=wrong-password"} << 1 << "\"apksigner sign\" failed" << true
        << "The keystore refused the password";
    QTest::newRow("missing alias") << "REBUILT"
                                   << QStringList{"--ks", "P12", "--ks-key-alias", "nosuch", "--ks-pass", "env:PW"}
                                   << QStringList{"PW=" + QString::fromLatin1(kStorePass)} << 1
                                   << "\"apksigner sign\" failed" << false << "The keystore holds no key under the alias";
    QTest::newRow("not a zip") << "NOTZIP" << QStringList{} << QStringList{} << 1 << "is not a zip archive" << false << QString();
    QTest::newRow("no such keystore") << "REBUILT"
                                      << QStringList{"--ks", "/nonexistent/k.p12", "--ks-key-alias", "a", "--ks-pass", "env:PW"}
                                      << QStringList{"PW=whatever1"} << 1 << "is not a file" << false << QString();
    QTest::newRow("unset variable") << "REBUILT" << ks << QStringList{} << 1 << "PW is not set" << false << QString();
    QTest::newRow("inline password refused")
        << "REBUILT" << QStringList{"--ks", "P12", "--ks-key-alias", "release", "--ks-pass", "pass:secret"} << QStringList{}
        << 2 << "takes env:VAR, file:PATH or stdin" << false << QString();
    QTest::newRow("alias without keystore") << "REBUILT" << QStringList{"--ks-key-alias", "release"} << QStringList{} << 2
                                            << "--ks-key-alias needs --ks" << false << QString();
}

void TestFinishApk::failuresLeaveNothing()
{
    QFETCH(QString, source);
    QFETCH(QStringList, options);
    QFETCH(QStringList, env);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QFETCH(bool, existingTarget);
    QFETCH(QString, explained);

    // Any source other than NOTZIP means the rebuilt APK.
    source = source == u"NOTZIP" ? TestSupport::fixture("not-an-apk.apk") : m_rebuilt;
    options.replaceInStrings(QStringLiteral("P12"), m_p12);
    const QString target = m_dir.filePath("failed.apk");
    // Clears a result left by an earlier row so existingTarget alone decides what is there.
    QFile::remove(target);
    if (existingTarget) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older result");
    }
    const QString tmp = emptyTmp();
    // Replacing an older target is asked for: the failure, not the refusal, must keep it.
    const auto r = cli({QStringList{"finish", source, target, "--replace"} + options, env << "TMPDIR=" + tmp});
    QCOMPARE(r.exitCode, exitCode);
    // The known cause and remedy first, then the one line of what failed.
    const QList<QByteArray> lines = r.err.trimmed().split('\n');
    // One line when only the reason is expected, two when the explanation comes first.
    QCOMPARE(lines.size(), explained.isEmpty() ? 1 : 2);
    QVERIFY2(lines.last().contains(reason.toUtf8()), r.err.constData());
    if (!explained.isEmpty())
        QVERIFY2(lines.first().startsWith(QByteArray("apkdesk-cli: " + explained.toUtf8())), r.err.constData());
    // A failed run must leave an older target exactly as written, and must create none.
    QCOMPARE(olderTarget(target), existingTarget ? QByteArray("an older result") : QByteArray("(none)"));
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    QVERIFY(!r.out.contains(kStorePass) && !r.err.contains(kStorePass));
}

void TestFinishApk::endlessPasswordsAreRefused_data()
{
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QByteArray>("input");
    // /dev/zero never ends and never has a newline.
    QTest::newRow("file without end") << "file:/dev/zero" << QByteArray();
    // 8 << 20 is 8388608 bytes of 'x' with no newline, far beyond the 4096-byte limit.
    QTest::newRow("standard input without a line end") << "stdin" << QByteArray(8 << 20, 'x');
}

// A password source that never ends a line is not read into memory to its end.
void TestFinishApk::endlessPasswordsAreRefused()
{
    QFETCH(QString, pass);
    QFETCH(QByteArray, input);
    const QString target = m_dir.filePath("endless.apk");
    const QString tmp = emptyTmp();
    const auto r = cli({{"finish", m_rebuilt, target, "--ks", m_p12, "--ks-key-alias", "release", "--ks-pass", pass},
                        {"TMPDIR=" + tmp},
                        input});
    QCOMPARE(r.exitCode, 1);
    // The read stops at the limit with this message instead of reading the whole source.
    QVERIFY2(r.err.contains("keystore password is longer than 4096 bytes"), r.err.constData());
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestFinishApk::unwritableSignatureFileKeepsTheOlderPair_data()
{
    QTest::addColumn<bool>("existingTarget");
    QTest::newRow("older target") << true;
    QTest::newRow("no older target") << false;
}

// The APK and its v4 signature file are one result: when the signature file cannot be
// written (here a folder stands in its place), neither is, and an older APK stays as it was.
void TestFinishApk::unwritableSignatureFileKeepsTheOlderPair()
{
    QFETCH(bool, existingTarget);
    QTemporaryDir work;
    const QString target = work.filePath("out.apk");
    if (existingTarget) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older result");
    }
    // A folder sits where the .idsig file would go, with a file inside that must still be there
    // after the run.
    QVERIFY(QDir().mkpath(target + ".idsig"));
    QFile inside(target + ".idsig/kept");
    QVERIFY(inside.open(QIODevice::WriteOnly));
    inside.close();
    const QString tmp = emptyTmp();
    const auto r = cli({QStringList{"finish", m_rebuilt, target, "--replace", "--ks", m_p12, "--ks-key-alias", "release",
                                    "--ks-pass", "env:PW", "--v4"},
                        {"PW=" + QString::fromLatin1(kStorePass), "TMPDIR=" + tmp}});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QByteArray("cannot write " + target.toUtf8() + ".idsig")), r.err.constData());
    QVERIFY2(!r.out.contains("Finish APK: wrote"), r.out.constData());
    QCOMPARE(olderTarget(target), existingTarget ? QByteArray("an older result") : QByteArray("(none)"));
    QVERIFY(QFileInfo(target + ".idsig/kept").isFile());
    // Nothing half-done is left beside the target, nor in the temporary folder.
    QStringList expected{"out.apk.idsig"};
    if (existingTarget)
        expected.prepend("out.apk");
    // Hidden entries are listed too, so any leftover temporary file beside the target is caught;
    // names are sorted, so "out.apk" precedes "out.apk.idsig".
    QCOMPARE(QDir(work.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name), expected);
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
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

    // The tool column says which program a script replaces: apksigner inside the resource folder,
    // keytool in a folder put first on PATH.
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
    // Links every real resource except apksigner, whose place the script takes when the row tests
    // apksigner.
    for (const QFileInfo &entry : QDir(TestSupport::resourcesDir()).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        if (entry.fileName() != u"apksigner")
            QFile::link(entry.absoluteFilePath(), res + "/" + entry.fileName());
    }
    // The script records its pid, waits up to 2400 × 0.05 s = 120 s for a "go" file, copies its
    // stdin to a file and exits 3, so the CLI always fails.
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
        // Only the owner can execute it; the CLI and its tools run as the same user.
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

    // res replaces the resource folder and standIns goes first on PATH.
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
    // The pid file is written first thing, so a non-empty file means the script is running and
    // waiting.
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
        // /proc/PID/stat reads "pid (comm) state ppid …" and comm can hold spaces, so fields are
        // counted after the last ')': for "123 (sh) S 120 …" the remainder is "S 120 …" and field
        // 1 is the parent pid 120.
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
    // Without this the password checks above could pass by reading some unrelated process.
    QVERIFY(sawToolArguments);
    QFile go(work.filePath("go"));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    QVERIFY(p->waitForFinished(300000));
    // The script's exit 3 makes the CLI report a failure with exit code 1.
    QCOMPARE(p->exitCode(), 1);
    const QByteArray log = p->readAllStandardOutput();
    const QByteArray err = p->readAllStandardError();
    QVERIFY(!log.contains(kStorePass) && !err.contains(kStorePass));
    QVERIFY(!log.contains(kKeyPass) && !err.contains(kKeyPass));
    QFile received(work.filePath("stdin"));
    QVERIFY(received.open(QIODevice::ReadOnly));
    // The passwords reach the tool on stdin, one line each in the order the row expects.
    QCOMPARE(received.readAll(), expectedStdin);
    // Neither an output APK nor a new keystore may exist after the failed run.
    QVERIFY(!QFileInfo::exists(out));
    QVERIFY(!QFileInfo::exists(work.filePath("new.p12")));
}

void TestFinishApk::sigtermStopsAndCleansUp()
{
    QTemporaryDir work;
    const QString res = work.filePath("res");
    QDir().mkpath(res);
    for (const QFileInfo &entry : QDir(TestSupport::resourcesDir()).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        if (entry.fileName() != u"apksigner")
            QFile::link(entry.absoluteFilePath(), res + "/" + entry.fileName());
    }
    QFile slow(res + "/apksigner");
    QVERIFY(slow.open(QIODevice::WriteOnly));
    // exec replaces the shell with sleep after printing, so the CLI is still inside the signing
    // step when the test sends its signal.
    slow.write("#!/bin/sh\necho signing slowly\nexec sleep 1000\n");
    slow.close();
    slow.setPermissions(slow.permissions() | QFile::ExeOwner);
    const QString tmp = emptyTmp();
    const QString target = work.filePath("out.apk");
    std::unique_ptr<QProcess> p(startCli({{"finish", m_rebuilt, target}, {"TMPDIR=" + tmp}, {}, res}));
    QByteArray log;
    // Output is accumulated across polls until the script's line shows up, for at most 120 s.
    QTRY_VERIFY_WITH_TIMEOUT((log += p->readAllStandardOutput()).contains("signing slowly"), 120000);
    // Exactly one working entry exists in TMPDIR while signing is under way; it must be gone after
    // the signal.
    QCOMPARE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
    // terminate sends SIGTERM, which the CLI must catch and answer by cleaning up.
    p->terminate();
    QVERIFY(p->waitForFinished(60000));
    // A normal exit with code 1 shows the CLI ended itself instead of being killed by the signal.
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 1);
    QVERIFY(p->readAllStandardError().contains("stopped during \"apksigner sign\""));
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
    // Written by the "test key" row of finishes, which runs earlier.
    QTest::newRow("finished APK") << m_dir.filePath("out-test_key.apk") << int(QVApkArchive::Kind::ZipWithSigningBlock);
    QTest::newRow("zip with comment") << m_dir.filePath("commented.zip") << int(QVApkArchive::Kind::Zip);
}

void TestFinishApk::probe()
{
    QFETCH(QString, file);
    QFETCH(int, kind);
    // Built once: a zip whose comment contains the text "PK", which probe must still classify as a
    // plain zip.
    if (file.endsWith(u"commented.zip") && !QFileInfo::exists(file)) {
        const auto r = TestSupport::sh("cd '" + m_dir.path() + "' && printf x > a.txt && zip -q commented.zip a.txt"
                                       " && echo 'PK a comment that looks like PK' | zip -q -z commented.zip");
        QCOMPARE(r.exitCode, 0);
    }
    QCOMPARE(int(QVApkArchive::probe(file)), kind);
}

void TestFinishApk::zipalignRefusesSignedSource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("refused");
    QTest::newRow("v2-signed") << m_dir.filePath("out-test_key.apk") << true;
    QTest::newRow("unsigned") << m_rebuilt << false;
}

void TestFinishApk::zipalignRefusesSignedSource()
{
    QFETCH(QString, source);
    QFETCH(bool, refused);
    QVERIFY(QFileInfo::exists(source));
    const QString target = m_dir.filePath("aligned.apk");
    QFile::remove(target);
    // func4 aligns with zipalign; it must refuse a source with a v2 or later signature, exit 2,
    // and write nothing.
    const auto r = cli({{"run", "func4", source, target}});
    // A v2 signature would not survive zipalign: nothing runs, and Finish APK is named.
    QCOMPARE(r.exitCode, refused ? 2 : 0);
    QCOMPARE(r.err.contains("carries a v2 (or later) signature"), refused);
    QCOMPARE(r.err.contains("Finish APK"), refused);
    QCOMPARE(QFileInfo::exists(target), !refused);
    if (!refused)
        QVERIFY(r.out.contains("Verification succes"));
}

void TestFinishApk::runRefusesTheChainFunction()
{
    // func11 is refused with exit 2 whether reached through run or command, and the message names
    // "apkdesk-cli finish".
    for (const char *sub : {"run", "command"}) {
        const auto r = cli({{sub, "func11", m_rebuilt}});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("apkdesk-cli finish"));
    }
    // target only prints the output path: /apps/game.apk becomes /apps/game-F.apk.
    const auto r = cli({{"target", "func11", "/apps/game.apk"}});
    QCOMPARE(r.out, QByteArray("/apps/game-F.apk\n"));
}

namespace {

// The extra field 0xd935 of a member's local header: its alignment multiple, 0 when none.
int alignmentField(QVZipArchive &zip, const QVZipArchive::Entry &e)
{
    // The fixed part of a local header is 30 bytes; the name length is at offset 26 and the extra
    // length at 28, both little-endian.
    const QByteArray header = zip.readRange(e.localHeaderOffset, 30);
    // Little-endian 16-bit read: bytes 0x35 0xd9 give 0xd935.
    const auto u16 = [](const QByteArray &b, qsizetype at) { return int(uchar(b[at])) | int(uchar(b[at + 1])) << 8; };
    const int nameLength = u16(header, 26), extraLength = u16(header, 28);
    const QByteArray extra = zip.readRange(e.localHeaderOffset + 30 + quint64(nameLength), quint64(extraLength));
    // Each extra record is a 2-byte id, a 2-byte size and that many data bytes, so the next record
    // starts 4 + size bytes later.
    for (qsizetype at = 0; at + 4 <= extra.size(); at += 4 + u16(extra, at + 2)) {
        // A size of at least 2 is needed before the first data word, the alignment multiple, is
        // read.
        if (u16(extra, at) == 0xd935 && u16(extra, at + 2) >= 2)
            return u16(extra, at + 4);
    }
    return 0;
}

// Python's zip writer streaming into a pipe: every member carries a data descriptor.
QString streamedZip(const QString &dir)
{
    const QString path = dir + QStringLiteral("/streamed.zip");
    // Writes three members, a stored 5000-byte liba.so, a deflated b.txt and a stored 7-byte
    // libc.so; piping through cat keeps stdout a pipe rather than a file.
    const auto r = TestSupport::sh(QStringLiteral(
        "python3 -c \"\nimport zipfile,sys\nz=zipfile.ZipFile(sys.stdout.buffer,'w')\n"
        "for n,c,d in [('lib/x86/liba.so',0,b'A'*5000),('assets/b.txt',8,b'b'*3000),('lib/x86_64/libc.so',0,b'C'*7)]:\n"
        "  i=zipfile.ZipInfo(n); i.compress_type=c\n  with z.open(i,'w') as f: f.write(d)\nz.close()\" | cat > '%1'")
                                       .arg(path));
    // An empty string tells the caller the archive could not be made.
    return r.exitCode == 0 ? path : QString();
}

} // namespace

// The fixture's stored libraries in two ABIs lie on no boundary; Finish puts them on the
// page size asked for, and apksigner keeps them there.
void TestFinishApk::alignsNativeLibraries_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("pageSize");
    // Default when no --page-size is given.
    QTest::newRow("default: 16 KB") << QStringList{} << 16384;
    QTest::newRow("--page-size 4") << QStringList{"--page-size", "4"} << 4096;
    QTest::newRow("--page-size 16") << QStringList{"--page-size", "16"} << 16384;
}

void TestFinishApk::alignsNativeLibraries()
{
    QFETCH(QStringList, options);
    QFETCH(int, pageSize);
    const QString source = TestSupport::fixture("facts/native-unaligned.apk");
    QVZipArchive before;
    QVERIFY2(before.open(source), qPrintable(before.error()));
    int unaligned = 0;
    for (const QVZipArchive::Entry &e : before.entries())
        unaligned += e.method == 0 && e.name.endsWith(u".so") && before.dataOffset(e) % 4096 != 0;
    QVERIFY(unaligned >= 2); // otherwise the test proves nothing

    const QString target = m_dir.filePath(QStringLiteral("native-%1.apk").arg(pageSize));
    // Two rows write the 16 KB target: the second replaces the first's.
    const auto r = cli({QStringList{"finish", source, target, "--replace"} + options});
    QVERIFY2(r.exitCode == 0, QByteArray(r.out + r.err).constData());
    // 16384 / 1024 = 16 gives "16 KB pages"; 4096 gives "4 KB pages".
    const QByteArray page = QByteArray::number(pageSize / 1024) + " KB pages";
    QVERIFY2(r.out.contains(QByteArray("native libraries on " + page)), r.out.constData());
    QVERIFY(r.out.contains(QByteArray("Finish APK: wrote " + target.toUtf8() + " (aligned with native libraries on " + page)));

    QVZipArchive after;
    QVERIFY2(after.open(target), qPrintable(after.error()));
    QStringList abis;
    for (const QVZipArchive::Entry &e : after.entries()) {
        // Only stored members have their data offsets checked.
        if (e.method != 0)
            continue;
        const qint64 offset = after.dataOffset(e);
        const bool library = e.name.endsWith(u".so");
        // Stored libraries go on the page size; every other stored member on 4 bytes.
        const int multiple = library ? pageSize : 4;
        QVERIFY2(offset % multiple == 0, qPrintable(QStringLiteral("%1 at %2").arg(e.name).arg(offset)));
        if (library) {
            // The folder after lib/: "lib/x86/liba.so" gives "x86".
            abis << e.name.section(u'/', 1, 1);
            // The field apksigner read to keep the alignment is still there, with the page size.
            QCOMPARE(alignmentField(after, e), pageSize);
        }
    }
    abis.removeDuplicates();
    // Both ABIs must be present, each with aligned libraries.
    QCOMPARE(abis.size(), 2);
    const auto v = verify(target);
    QVERIFY2(v.exitCode == 0, QByteArray(v.out + v.err).constData());
    QCOMPARE(TestSupport::sh("zipalign -c -p 4 '" + target + "'").exitCode, 0);
    // APK Desk's own 16 KB check agrees.
    if (pageSize == 16384) {
        const auto facts = cli({{"inspect", "--json", target}});
        const QJsonObject o = QJsonDocument::fromJson(facts.out).object();
        // Only the 16 KB rows are checked against the CLI's own inspect report.
        QCOMPARE(o.value("pageAligned16k").toBool(), true);
    }
}

void TestFinishApk::alignerKeepsEveryMember_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("pageSize");
    QTest::newRow("unaligned libraries, 16 KB") << TestSupport::fixture("facts/native-unaligned.apk") << 16384;
    QTest::newRow("unaligned libraries, 4 KB") << TestSupport::fixture("facts/native-unaligned.apk") << 4096;
    // A signed APK: its signing block is left out, the members stay.
    QTest::newRow("signed APK") << TestSupport::fixture("facts/signed.apk") << 16384;
    // Built at run time by streamedZip, whose members carry data descriptors.
    QTest::newRow("data descriptors") << "STREAMED" << 16384;
}

void TestFinishApk::alignerKeepsEveryMember()
{
    QFETCH(QString, source);
    QFETCH(int, pageSize);
    if (source == u"STREAMED") {
        source = streamedZip(m_dir.path());
        QVERIFY(!source.isEmpty());
    }
    QVZipArchive in;
    QVERIFY2(in.open(source), qPrintable(in.error()));
    const QString aligned = m_dir.filePath("aligned-copy.zip");
    QVZipAligner::Result result;
    // align returns a null string on success and a message otherwise, and fills result.
    const QString why = QVZipAligner::align(source, aligned, quint32(pageSize), &result);
    QVERIFY2(why.isNull(), qPrintable(why));
    QCOMPARE(result.entries, int(in.entries().size()));
    QVZipArchive out;
    QVERIFY2(out.open(aligned), qPrintable(out.error()));
    QCOMPARE(out.entries().size(), in.entries().size());
    // Members are compared by index, so the aligner must also keep their order.
    for (qsizetype i = 0; i < in.entries().size(); ++i) {
        const QVZipArchive::Entry &a = in.entries().at(i), &b = out.entries().at(i);
        QCOMPARE(b.name, a.name);
        QCOMPARE(b.method, a.method);
        QCOMPARE(b.crc, a.crc);
        // 64 << 20 bytes (64 MiB) caps each read; a null result means the read failed.
        const QByteArray bytes = out.read(b, 64 << 20);
        QVERIFY2(!bytes.isNull(), qPrintable(out.error()));
        QCOMPARE(bytes, in.read(a, 64 << 20));
        if (b.method == 0) {
            // The multiple the aligner chose for this name, which must match both the offset and
            // the 0xd935 field.
            const int multiple = int(QVZipAligner::alignmentFor(b.name, quint32(pageSize)));
            QCOMPARE(out.dataOffset(b) % multiple, 0);
            QCOMPARE(alignmentField(out, b), multiple);
        }
    }
    QCOMPARE(TestSupport::sh("zipalign -c -p 4 '" + aligned + "'").exitCode, 0);
    QCOMPARE(TestSupport::sh("unzip -tq '" + aligned + "'").exitCode, 0);
    // Only the signed fixture had a signing block to drop.
    QCOMPARE(result.droppedSigningBlock, source.endsWith(u"signed.apk"));
}

void TestFinishApk::alignerRefusesOverlappingMembers()
{
    // Two directory entries for one member's data: copying both would write it twice,
    // and a crafted archive could multiply itself that way.
    const QString source = m_dir.filePath("overlap.zip");
    // Appending the same entry makes the central directory list a.txt twice at one local header
    // offset.
    const auto made = TestSupport::sh(QStringLiteral(
        "python3 -c \"\nimport zipfile\nz=zipfile.ZipFile('%1','w')\nz.writestr('a.txt',b'a'*100)\n"
        "z.filelist.append(z.filelist[0]); z.close()\"").arg(source));
    QCOMPARE(made.exitCode, 0);
    // The QIODevice overload writes into memory, so no file is left after a refusal.
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const QString why = QVZipAligner::align(source, sink, 16384);
    QVERIFY2(why.contains(u"overlap"), qPrintable(why));
    // A missing source gives a message instead of a null string.
    const QString missing = QVZipAligner::align(m_dir.filePath("nope.zip"), sink, 16384);
    QVERIFY(!missing.isNull());
    // A page size of 8192 on the fixture also returns a message.
    QVERIFY(!QVZipAligner::align(TestSupport::fixture("hello.apk"), sink, 8192).isNull());
}

// Each way signing or making a key fails, with the real tools: stderr says the cause and
// remedy the knowledge base holds for it, and `explain` finds the same in the log.
void TestFinishApk::signingFailuresAreExplained_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("cause");

    const QByteArray store = kStorePass + "\n";
    QTest::newRow("wrong keystore password, PKCS#12")
        << QStringList{"finish", "REBUILT", "OUT", "--ks", "P12", "--ks-key-alias", "release"} << QByteArray("wrong-pw\n")
        << "The keystore refused the password";
    QTest::newRow("wrong keystore password, JKS")
        << QStringList{"finish", "REBUILT", "OUT", "--ks", "JKS", "--ks-key-alias", "old", "--key-pass", "stdin"}
        << QByteArray("wrong-pw\n" + kKeyPass + "\n") << "The keystore refused the password";
    QTest::newRow("wrong key password")
        << QStringList{"finish", "REBUILT", "OUT", "--ks", "JKS", "--ks-key-alias", "old", "--key-pass", "stdin"}
        << QByteArray(store + "wrong-key\n") << "The keystore opened, but its key refused the password";
    // Without --key-pass the JKS key, whose password differs from the store's, refuses.
    QTest::newRow("key password not given")
        << QStringList{"finish", "REBUILT", "OUT", "--ks", "JKS", "--ks-key-alias", "old"} << store
        << "The keystore opened, but its key refused the password";
    QTest::newRow("alias not in the keystore")
        << QStringList{"finish", "REBUILT", "OUT", "--ks", "P12", "--ks-key-alias", "other"} << store
        << "The keystore holds no key under the alias given";
    // TEXT becomes a file holding only a line of text.
    QTest::newRow("no keystore at all")
        << QStringList{"finish", "REBUILT", "OUT", "--ks", "TEXT", "--ks-key-alias", "release"} << store
        << "The keystore file is no keystore this Java can read";
    QTest::newRow("a PEM key as keystore")
        << QStringList{"finish", "REBUILT", "OUT", "--ks", "PEM", "--ks-key-alias", "release"} << store
        << "The keystore file is no keystore this Java can read";
    // keytool does not accept the unknown attribute X in the name.
    QTest::newRow("keytool refuses the name")
        << QStringList{"keygen", "NEWKS", "--alias", "a", "--dname", "CN=Jane, X=1"} << store
        << "keytool refused the certificate's name";
    QTest::newRow("keytool refuses an unquoted quote")
        << QStringList{"keygen", "NEWKS", "--alias", "a", "--dname", "CN=Ja\"ne"} << store
        << "keytool refused the certificate's name";
}

void TestFinishApk::signingFailuresAreExplained()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, cause);
    const QString text = m_dir.filePath("text.ks");
    const QString pem = TestSupport::resourcesDir() + "/testkey.x509.pem";
    {
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a keystore\n");
    }
    const QString out = m_dir.filePath("explained.apk");
    const QString newKs = m_dir.filePath("never-made.p12");
    args.replaceInStrings(QStringLiteral("REBUILT"), m_rebuilt);
    args.replaceInStrings(QStringLiteral("OUT"), out);
    args.replaceInStrings(QStringLiteral("P12"), m_p12);
    args.replaceInStrings(QStringLiteral("JKS"), m_jks);
    args.replaceInStrings(QStringLiteral("TEXT"), text);
    args.replaceInStrings(QStringLiteral("PEM"), pem);
    args.replaceInStrings(QStringLiteral("NEWKS"), newKs);
    // Every row reads the store password from stdin, so the first input line is always that
    // password.
    args << "--ks-pass" << "stdin";
    const auto r = cli({args, {}, input});
    QCOMPARE(r.exitCode, 1);
    const QList<QByteArray> lines = r.err.trimmed().split('\n');
    QVERIFY2(lines.size() == 2, r.err.constData());
    QVERIFY2(lines.first().startsWith(QByteArray("apkdesk-cli: " + cause.toUtf8())), r.err.constData());
    QVERIFY(lines.first().contains(" \xe2\x80\x94 ")); // the remedy follows
    // No APK or keystore may be left after any of these failures.
    QVERIFY(!QFileInfo::exists(out) && !QFileInfo::exists(newKs));

    // The log alone tells `explain` the same.
    QProcess explain;
    // explain reads the failed run's stdout log on its own stdin and must name the same cause.
    explain.start(TestSupport::binDir() + "/apkdesk-cli", {"--resources", TestSupport::resourcesDir(), "explain"});
    explain.write(r.out);
    explain.closeWriteChannel();
    QVERIFY(explain.waitForFinished(60000));
    QCOMPARE(explain.exitCode(), 0);
    QVERIFY2(explain.readAllStandardOutput().contains(cause.toUtf8()), r.out.constData());
}

// Two keygens for one new path, started together: one writes it, the other says why not,
// and the key on disk is the winner's. While keytool runs, nothing in the folder is open
// to other users.
void TestFinishApk::racingKeygensKeepOneKeyNeverReadable()
{
    const QString folder = m_dir.filePath("race");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/shared.p12";
    // Both start before either is waited on, so their keytool runs can overlap.
    std::unique_ptr<QProcess> first(
        startCli({{"keygen", path, "--alias", "a", "--dname", "CN=First", "--ks-pass", "stdin"}, {}, kStorePass + "\n"}));
    std::unique_ptr<QProcess> second(
        startCli({{"keygen", path, "--alias", "a", "--dname", "CN=Second", "--ks-pass", "stdin"}, {}, kStorePass + "\n"}));
    int looks = 0;
    bool sawWork = false;
    // Polls the folder for as long as either process runs.
    while (first->state() != QProcess::NotRunning || second->state() != QProcess::NotRunning) {
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            struct stat st;
            // lstat does not follow links, so each entry's own mode is checked.
            if (::lstat(QFile::encodeName(entry).constData(), &st) != 0)
                continue; // gone between listing and looking
            // Any folder seen is taken as the private working folder.
            sawWork = sawWork || S_ISDIR(st.st_mode);
            // No group or other bits may be set: 0700 passes, 0755 fails.
            QVERIFY2((st.st_mode & 077) == 0, qPrintable(QStringLiteral("%1 has mode %2").arg(entry).arg(st.st_mode & 0777, 0, 8)));
        }
        ++looks;
        // 20 ms waits pace the polling without blocking it.
        first->waitForFinished(20);
        second->waitForFinished(20);
    }
    // More than ten passes show the folder was actually watched during the run.
    QVERIFY(looks > 10);
    QVERIFY(sawWork); // the private folder was seen while keytool wrote
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    const int codes[] = {first->exitCode(), second->exitCode()};
    // Exactly one keygen may succeed.
    QVERIFY2((codes[0] == 0) != (codes[1] == 0), qPrintable(QStringLiteral("%1 %2").arg(codes[0]).arg(codes[1])));
    QProcess *loser = codes[0] == 0 ? second.get() : first.get();
    const QByteArray why = loser->readAllStandardError();
    // The loser's message depends on timing: whether the file was already there when it started,
    // or turned up while its keytool ran.
    QVERIFY2(why.contains("appeared while keytool ran") || why.contains("already exists"), why.constData());
    const QByteArray winner = codes[0] == 0 ? "CN=First" : "CN=Second";
    const auto list = TestSupport::sh("KS='" + QString::fromLatin1(kStorePass) + "' keytool -list -v -keystore '" + path
                                      + "' -storepass:env KS");
    QVERIFY2(list.out.contains(QByteArray("Owner: " + winner)), list.out.constData());
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    // The winner's keystore ends with mode 0600.
    QCOMPARE(int(st.st_mode & 0777), 0600);
    // Nothing else left behind: no private folder, no half-made file.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{"shared.p12"});
}

void TestFinishApk::keygenRefusesALinkToNothing()
{
    const QString folder = m_dir.filePath("dangling");
    QVERIFY(QDir().mkpath(folder));
    const QString link = folder + "/key.p12";
    const QString pointee = folder + "/elsewhere.p12";
    // link points at pointee, which does not exist.
    QVERIFY(QFile::link(pointee, link));
    const auto r = cli({{"keygen", link, "--alias", "a", "--dname", "CN=A", "--ks-pass", "stdin"}, {}, kStorePass + "\n"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("is a link to nothing"), r.err.constData());
    QVERIFY(!QFileInfo::exists(pointee));
    // The link is left as it was and nothing is created at its target.
    QVERIFY(QFileInfo(link).isSymLink());
}

QTEST_GUILESS_MAIN(TestFinishApk)
#include "tst_finish_apk.moc"
