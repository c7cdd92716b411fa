/*
 * Tests the APK inspector end to end and its zip, bundle and apksigner readers directly.
 * initTestCase runs the command-line tool once over the fixtures and keeps each JSON line in
 * m_objects by base file name, so the fact tests for signatures, dex order, native libraries,
 * flags and bundles only look objects up and compare them. The batch tests start their own tool
 * runs to check output order, error lines, exit codes and concurrent workers. The zip tests write
 * hand-made or altered archives into the shared temporary folder before opening them with
 * QVZipArchive. The last tests feed literal text and names to the apksigner parser and the split
 * classifier.
 */
#include "common/test_support.h"
#include "inspector/apk_bundle.h"
#include "inspector/apk_facts.h"
#include "apk/zip_archive.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

// The inspector's facts, taken from fixture APKs built with the real apksigner, zipalign
// and zip writers, through `apkdesk-cli inspect` as a user runs it; the readers and
// parsers underneath on hostile and odd input.
class TestApkFacts : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls initTestCase once before any test slot, and runs each name_data slot to supply
    // rows for the slot of the same name.
    void initTestCase();
    void fileFacts();
    void signerDigestMatchesKeytool();
    void signature_data();
    void signature();
    void dexOrder();
    void nativeLibs_data();
    void nativeLibs();
    void flags_data();
    void flags();
    void bundles_data();
    void bundles();
    void batchOrderAndErrors();
    void batchFolder();
    void batchWorkersShareOneCatalogue();
    void batchStopsOnClosedPipe();
    void batchNamesUndecodableFiles();
    void bundleBaseRatio();
    void batchUsage_data();
    void batchUsage();
    void zipReaderRefuses_data();
    void zipReaderRefuses();
    void zipReaderInflates();
    void zipReaderAccepts_data();
    void zipReaderAccepts();
    void zipReaderLooksUpManyMembers();
    void apksignerOutput();
    void splitNames_data();
    void splitNames();

private:
    // Runs the built apkdesk-cli with the test resources folder put before args, waits up to
    // 600,000 ms (ten minutes), and returns exit code, standard output and standard error in that
    // order.
    TestSupport::ShellResult cli(const QStringList &args)
    {
        QProcess p;
        p.start(TestSupport::binDir() + "/apkdesk-cli", QStringList{"--resources", TestSupport::resourcesDir()} + args);
        p.waitForFinished(600000);
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }
    // Fixtures under the facts/ subfolder; the other fixtures are reached through
    // TestSupport::fixture directly.
    static QString facts(const QString &name) { return TestSupport::fixture("facts/" + name); }
    // Returns an empty object for a name initTestCase did not record, so a missing line shows up
    // as failed comparisons rather than a crash.
    QJsonObject object(const QString &name) const { return m_objects.value(name); }

    // One parsed JSON line per fixture, keyed by base file name; filled once in initTestCase and
    // only read afterwards.
    QHash<QString, QJsonObject> m_objects;
    // Scratch folder shared by all tests; fixed names such as hostile.zip and odd.zip are
    // overwritten by each data row.
    QTemporaryDir m_tmp;
};

void TestApkFacts::initTestCase()
{
    // One batch over every fixture: apksigner starts a Java VM per APK, so each is scanned once.
    const QStringList names{"signed.apk", "signed-aligned.apk", "unsigned.apk", "multidex.apk", "native-4k.apk",
                            "native-16k.apk", "bundle.apks", "bundle.xapk"};
    // Lines are keyed by file name below, so their order does not matter here even with two
    // workers.
    QStringList args{"inspect", "--json", "--jobs", "2"};
    for (const QString &n : names)
        args << facts(n);
    // flags.apk and hello.apk live outside facts/, so they are added separately: 8 named fixtures
    // plus these 2 give the 10 lines expected below.
    args << TestSupport::fixture("flags.apk") << TestSupport::fixture("hello.apk");
    const auto r = cli(args);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // trimmed drops the final newline so split yields exactly one element per JSON line, with no
    // empty tail.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), names.size() + 2);
    for (const QByteArray &line : lines) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The file field carries the path as passed, so only its base name is used as the key.
        m_objects.insert(QFileInfo(o["file"].toString()).fileName(), o);
    }
}

void TestApkFacts::fileFacts()
{
    // File size and SHA-256 are checked against the raw bytes of one plain APK and one bundle.
    for (const QString name : {"signed.apk", "bundle.apks"}) {
        QFile file(facts(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(object(name)["fileSize"].toInteger(), bytes.size());
        QCOMPARE(object(name)["sha256"].toString(),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }
    const QJsonObject hello = object("hello.apk");
    // Minimum and target SDK levels come back as release names.
    QCOMPARE(hello["sdkRelease"].toString(), "Android 5.0");
    QCOMPARE(hello["targetRelease"].toString(), "Android 10");
    QCOMPARE(object("flags.apk")["targetRelease"].toString(), "Android 14");
    // Batch runs read the badging values in-process.
    QCOMPARE(hello["badgingTool"].toString(), "native");
}

void TestApkFacts::signerDigestMatchesKeytool()
{
    // keytool reads the fixture signer's certificate independently of the inspector and is the
    // reference for the digest.
    const auto r = TestSupport::sh(QString("keytool -printcert -file '%1'").arg(facts("signer.pem")));
    QCOMPARE(r.exitCode, 0);
    const QRegularExpressionMatch m =
        QRegularExpression("SHA256: ([0-9A-F:]+)").match(QString::fromUtf8(r.out));
    QVERIFY(m.hasMatch());
    // keytool prints the fingerprint as uppercase hex pairs joined by colons; removing colons and
    // lowercasing gives the 64-character form the inspector reports, e.g. AB:CD becomes abcd.
    const QString expected = m.captured(1).remove(':').toLower();
    QCOMPARE(expected.size(), 64);
    // All four signed fixtures use the same certificate, so each must report exactly one signer
    // with the same digest, subject and key.
    for (const QString name : {"signed.apk", "signed-aligned.apk", "bundle.apks", "bundle.xapk"}) {
        const QJsonArray signers = object(name)["signature"].toObject()["signers"].toArray();
        QCOMPARE(signers.size(), 1);
        const QJsonObject s = signers.at(0).toObject();
        QCOMPARE(s["sha256"].toString(), expected);
        QCOMPARE(s["subject"].toString(), "CN=Fixture Signer, O=APK Desk Tests, C=DE");
        QCOMPARE(s["keyAlgorithm"].toString(), "RSA");
        QCOMPARE(s["keySize"].toInt(), 2048);
        // keytool was asked for 3650 days of validity.
        const QDateTime from = QDateTime::fromString(s["notBefore"].toString(), Qt::ISODate);
        const QDateTime until = QDateTime::fromString(s["notAfter"].toString(), Qt::ISODate);
        QVERIFY2(from.isValid() && until.isValid(), qPrintable(s["notBefore"].toString()));
        // Times must be written in UTC with a trailing Z.
        QVERIFY(s["notBefore"].toString().endsWith('Z'));
        QCOMPARE(from.daysTo(until), 3650);
    }
}

void TestApkFacts::signature_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<bool>("verifies");
    QTest::addColumn<QString>("schemes"); // v1 v2 v3 v4 as t/f/n(ull)
    QTest::addColumn<QStringList>("failed");

    // Each schemes string is read by position, character 0 for v1 through character 3 for v4, so
    // fffn means v1 to v3 false and v4 null.
    QTest::newRow("signed, .idsig beside") << "signed.apk" << true << true << "tttt" << QStringList{};
    // zipalign drops the signing block: the .SF's stripping protection fails v1.
    QTest::newRow("signed then aligned") << "signed-aligned.apk" << true << false << "fffn" << QStringList{"v1"};
    QTest::newRow("unsigned") << "unsigned.apk" << false << false << "fffn" << QStringList{};
    QTest::newRow("bundle base") << "bundle.apks" << true << true << "tttn" << QStringList{};
}

void TestApkFacts::signature()
{
    QFETCH(QString, apk);
    QFETCH(bool, isSigned);
    QFETCH(bool, verifies);
    QFETCH(QString, schemes);
    QFETCH(QStringList, failed);
    const QJsonObject s = object(apk)["signature"].toObject();
    QCOMPARE(s["signed"].toBool(), isSigned);
    QCOMPARE(s["verifies"].toBool(), verifies);
    // n requires JSON null; t and f require an actual boolean of that value, so a missing key,
    // which reads as undefined, fails every case.
    for (int i = 0; i < 4; ++i) {
        const QJsonValue v = s[QString("v%1").arg(i + 1)];
        const QChar want = schemes.at(i);
        QVERIFY2(want == 'n' ? v.isNull() : (v.isBool() && v.toBool() == (want == 't')), qPrintable(apk + QString::number(i + 1)));
    }
    QStringList got;
    for (const QJsonValue &v : s["failed"].toArray())
        got << v.toString();
    QCOMPARE(got, failed);
    // Errors are listed exactly when some scheme failed.
    QCOMPARE(s["errors"].toArray().isEmpty(), failed.isEmpty());
    // An unsigned APK reports an empty signers array.
    if (!isSigned)
        QCOMPARE(s["signers"].toArray(), QJsonArray());
}

void TestApkFacts::dexOrder()
{
    QStringList names;
    // Every dex in multidex.apk has the size of hello.apk's single dex; the expected list is in
    // numeric order, where a plain string sort would put classes10.dex before classes2.dex.
    for (const QJsonValue &d : object("multidex.apk")["dexFiles"].toArray()) {
        names << d.toObject()["name"].toString();
        QCOMPARE(d.toObject()["size"].toInteger(), object("hello.apk")["dexFiles"].toArray().at(0).toObject()["size"].toInteger());
    }
    // assets/classes4.dex is no code the platform loads.
    QCOMPARE(names, (QStringList{"classes.dex", "classes2.dex", "classes3.dex", "classes10.dex"}));
}

void TestApkFacts::nativeLibs_data()
{
    QTest::addColumn<QString>("apk");
    // pageAligned16k is JSON true, false or null, null when the APK has no native code.
    QTest::addColumn<QJsonValue>("pageAligned");
    QTest::addColumn<QList<bool>>("aligned"); // per library in archive order
    // Each fixture with native code holds four libraries; the booleans give each one's 16 KB
    // alignment.
    QTest::newRow("one stored .so at 4 KB") << "native-4k.apk" << QJsonValue(false) << QList<bool>{true, false, false, false};
    QTest::newRow("stored .so at 16 KB") << "native-16k.apk" << QJsonValue(true) << QList<bool>{true, false, true, false};
    QTest::newRow("no native code") << "hello.apk" << QJsonValue(QJsonValue::Null) << QList<bool>{};
}

void TestApkFacts::nativeLibs()
{
    QFETCH(QString, apk);
    QFETCH(QJsonValue, pageAligned);
    QFETCH(QList<bool>, aligned);
    const QJsonObject o = object(apk);
    QCOMPARE(o["pageAligned16k"], pageAligned);
    const QJsonArray libs = o["nativeLibs"].toArray();
    QCOMPARE(libs.size(), aligned.size());
    // With no libraries the abis list must be empty too, and there are no offsets to check.
    if (aligned.isEmpty()) {
        QCOMPARE(o["abis"].toArray(), QJsonArray());
        return;
    }
    QCOMPARE(o["abis"].toArray(), (QJsonArray{"arm64-v8a", "armeabi-v7a"}));
    // Where each library's data really starts, read independently of the inspector.
    QFile file(facts(apk));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    for (int i = 0; i < libs.size(); ++i) {
        const QJsonObject l = libs.at(i).toObject();
        const QString path = l["path"].toString();
        QCOMPARE(l["stored"].toBool(), path.contains("libstored"));
        // Every fixture library is 10,244 bytes.
        QCOMPARE(l["size"].toInteger(), 10244);
        QCOMPARE(l["aligned16k"].toBool(), aligned.at(i));
        // Only stored libraries are located in the raw bytes; compressed data would not start with
        // the ELF magic.
        if (l["stored"].toBool()) {
            // The member's data is the .so itself: its ELF magic sits at the offset.
            qsizetype name = bytes.indexOf(path.toUtf8());
            QVERIFY(name > 30);
            const qsizetype header = name - 30;
            // Bytes 28 and 29 of the local header hold the little-endian extra-field length; data
            // follows the header, name and extra field, e.g. a header at 4000 with a 30-byte name
            // and 36 extra bytes puts data at 4096.
            const int extra = uchar(bytes[header + 28]) | uchar(bytes[header + 29]) << 8;
            const qsizetype data = header + 30 + path.size() + extra;
            QCOMPARE(bytes.mid(data, 4), QByteArray("\x7f" "ELF"));
            // A library counts as 16 KB aligned only if its data offset is a multiple of 16,384;
            // one that is not must still sit on a 4,096-byte boundary.
            QCOMPARE(data % 16384 == 0, aligned.at(i));
            if (!aligned.at(i))
                QCOMPARE(data % 4096, 0);
        }
    }
}

void TestApkFacts::flags_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QJsonObject>("expected");
    // A null value means the manifest does not set that attribute, as opposed to setting it false.
    const QJsonValue null(QJsonValue::Null);
    QTest::newRow("debuggable, test only, no cleartext, no backup")
        << "flags.apk"
        << QJsonObject{{"debuggable", true}, {"testOnly", true}, {"extractNativeLibs", null},
                       {"usesCleartextTraffic", false}, {"allowBackup", false}};
    QTest::newRow("nothing said") << "hello.apk"
                                  << QJsonObject{{"debuggable", null}, {"testOnly", null}, {"extractNativeLibs", null},
                                                 {"usesCleartextTraffic", null}, {"allowBackup", null}};
}

void TestApkFacts::flags()
{
    QFETCH(QString, apk);
    QFETCH(QJsonObject, expected);
    // The whole flags object is compared, so an extra or missing key fails as well as a wrong
    // value.
    QCOMPARE(object(apk)["flags"].toObject(), expected);
}

void TestApkFacts::bundles_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QJsonArray>("splits");
    // Expected splits in the reported order, each with kind and config; the base APK does not
    // appear among them.
    QTest::newRow(".apks") << "bundle.apks"
                           << QJsonArray{QJsonObject{{"file", "splits/base-arm64_v8a.apk"}, {"kind", "abi"}, {"config", "arm64_v8a"}},
                                         QJsonObject{{"file", "splits/base-xxhdpi.apk"}, {"kind", "density"}, {"config", "xxhdpi"}},
                                         QJsonObject{{"file", "splits/base-de.apk"}, {"kind", "language"}, {"config", "de"}}};
    QTest::newRow(".xapk") << "bundle.xapk"
                           << QJsonArray{QJsonObject{{"file", "config.armeabi_v7a.apk"}, {"kind", "abi"}, {"config", "armeabi_v7a"}},
                                         QJsonObject{{"file", "config.en.apk"}, {"kind", "language"}, {"config", "en"}}};
}

void TestApkFacts::bundles()
{
    QFETCH(QString, bundle);
    QFETCH(QJsonArray, splits);
    const QJsonObject o = object(bundle);
    QCOMPARE(o["splits"].toArray(), splits);
    // The base APK's own facts.
    QCOMPARE(o["packageName"].toString(), "com.example.hello");
    QCOMPARE(o["versionName"].toString(), "2.1");
    QCOMPARE(o["dexFiles"].toArray().size(), 1);
    QVERIFY(o["signature"].toObject()["verifies"].toBool());
    // A plain APK carries no splits key at all.
    QVERIFY(!object("signed.apk").contains("splits"));
}

void TestApkFacts::batchOrderAndErrors()
{
    // Unsigned fixtures keep this quick: no apksigner run.
    const QStringList files{facts("multidex.apk"), m_tmp.filePath("missing.apk"), TestSupport::fixture("not-an-apk.apk"),
                            facts("native-4k.apk"), facts("unsigned.apk"), TestSupport::fixture("hello.apk")};
    // Holds the first run's output so the four-worker run can be compared byte for byte with the
    // single-worker one.
    QByteArray first;
    for (const QString jobs : {"1", "4"}) {
        const auto r = cli(QStringList{"inspect", "--jobs", jobs, "--json"} + files);
        // Exit code 1 because some inputs fail, yet one line is still printed per input.
        QCOMPARE(r.exitCode, 1);
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(lines.at(i)).object();
            QCOMPARE(o["file"].toString(), files.at(i));
            // Index 1 is the missing file and index 2 the file that is no zip; each gets an error
            // line in its own place while the rest carry package facts.
            const bool bad = i == 1 || i == 2;
            QCOMPARE(o.contains("error"), bad);
            QCOMPARE(o.contains("packageName"), !bad);
        }
        QVERIFY(lines.at(1).contains("no such file"));
        if (first.isEmpty())
            first = r.out;
        else
            QCOMPARE(r.out, first);
    }
}

void TestApkFacts::batchFolder()
{
    // A folder argument is walked into subfolders; a.APK is picked up despite its uppercase suffix
    // and notes.txt is skipped even though its content is an APK.
    QDir dir(m_tmp.path());
    QVERIFY(dir.mkpath("tree/b/deeper"));
    QVERIFY(QFile::copy(facts("unsigned.apk"), dir.filePath("tree/b/deeper/z.apk")));
    QVERIFY(QFile::copy(facts("multidex.apk"), dir.filePath("tree/a.APK")));
    QVERIFY(QFile::copy(facts("unsigned.apk"), dir.filePath("tree/b/notes.txt")));
    const auto r = cli({"inspect", "--json", dir.filePath("tree"), facts("native-16k.apk")});
    QCOMPARE(r.exitCode, 0);
    QStringList order;
    for (const QByteArray &line : r.out.trimmed().split('\n'))
        order << QJsonDocument::fromJson(line).object()["file"].toString();
    // The folder's files come first, in the order shown, then the file argument that followed the
    // folder.
    QCOMPARE(order, (QStringList{dir.filePath("tree/a.APK"), dir.filePath("tree/b/deeper/z.apk"), facts("native-16k.apk")}));
}

void TestApkFacts::batchWorkersShareOneCatalogue()
{
    // Every worker reaches the permission catalogue at about the same moment, and each run
    // is a new process whose catalogue is still unread: the first reads used to race, one
    // replacing the table while another copied a memo out of it (a sanitizer build reports
    // it, a plain one loses or garbles lines).
    QStringList files;
    // Eight inputs alternating hello.apk and permissions.apk, run with 16 workers so every file
    // starts at once.
    for (int i = 0; i < 4; ++i)
        files << TestSupport::fixture("hello.apk") << TestSupport::fixture("permissions.apk");
    QByteArray first;
    // Only the first run is checked in detail; each later run must print exactly the same bytes.
    for (int run = 0; run < 25; ++run) {
        const auto r = cli(QStringList{"inspect", "--jobs", "16", "--json"} + files);
        QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
        if (run > 0) {
            QCOMPARE(r.out, first);
            continue;
        }
        first = r.out;
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(lines.at(i)).object();
            QCOMPARE(o["file"].toString(), files.at(i));
            // At least one permission per file must carry a non-empty memo, showing the catalogue
            // was available to that file's worker.
            bool explained = false;
            for (const QJsonValue p : o["permissions"].toArray())
                explained = explained || !p.toObject()["memo"].toString().isEmpty();
            QVERIFY2(explained, lines.at(i).constData());
        }
    }
}

void TestApkFacts::batchStopsOnClosedPipe()
{
    // The reader goes away after the first line: the batch stops with its own error
    // instead of scanning the rest.
    QStringList files;
    // Forty copies, each wrapped in single quotes for the shell.
    for (int i = 0; i < 40; ++i)
        files << "'" + facts("unsigned.apk") + "'";
    const QString err = m_tmp.filePath("pipe.err");
    // Standard error goes to a file; head exits after one line, so the tool's later writes meet a
    // closed pipe.
    const auto r = TestSupport::sh(QString("'%1/apkdesk-cli' --resources '%2' inspect --jobs 1 --json %3 2>'%4' | head -n 1 >/dev/null")
                                       .arg(TestSupport::binDir(), TestSupport::resourcesDir(), files.join(' '), err));
    QCOMPARE(r.exitCode, 0);
    QFile f(err);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray said = f.readAll();
    QVERIFY2(said.contains("stopped before every file was written"), said.constData());
}

void TestApkFacts::batchNamesUndecodableFiles()
{
    // A name whose bytes are no UTF-8 gets a line of its own, not a silent gap.
    QDir dir(m_tmp.path());
    QVERIFY(dir.mkpath("badnames"));
    // encodeName gives the folder as local file-name bytes, needed because the shell builds the
    // bad name from raw bytes.
    const QByteArray folder = QFile::encodeName(dir.filePath("badnames"));
    QVERIFY(QFile::copy(facts("unsigned.apk"), dir.filePath("badnames/good.apk")));
    // printf turns the octal escape \377 into the single byte 0xFF, which is not valid UTF-8, so
    // this name cannot be made through a QString.
    const auto made = TestSupport::sh(QString("cp '%1' \"$(printf '%2/bad\\377name.apk')\"")
                                          .arg(facts("unsigned.apk"), QString::fromUtf8(folder)));
    QCOMPARE(made.exitCode, 0);
    const auto r = cli({"inspect", "--json", dir.filePath("badnames")});
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // The bad name comes first and gets an error line; good.apk follows with its facts.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).contains("not valid UTF-8"), lines.at(0).constData());
    QVERIFY(lines.at(1).contains("\"packageName\""));
    // One undecodable name is enough to make the run exit with 1.
    QCOMPARE(r.exitCode, 1);
    // Standard error names it too, as text: U+FFFD for the byte, never the byte itself.
    QVERIFY2(r.err.contains("/bad\xEF\xBF\xBDname.apk: the file name is not valid UTF-8"), r.err.constData());
    QVERIFY(!r.err.contains('\xff'));
}

void TestApkFacts::bundleBaseRatio()
{
    // A base that inflates to 40 MB of zeros from a few kilobytes is refused, not written out.
    const QString bundle = m_tmp.filePath("bomb.apks");
    // python3 writes one deflated member of 40 × 1024 × 1024 = 41,943,040 zero bytes, which
    // compresses to a few kilobytes.
    const auto made = TestSupport::sh(
        QString("python3 -c \"import zipfile; z = zipfile.ZipFile('%1', 'w', zipfile.ZIP_DEFLATED); "
                "z.writestr('splits/base-master.apk', bytes(40 * 1024 * 1024)); z.close()\"").arg(bundle));
    QCOMPARE(made.exitCode, 0);
    QVApkBundle b;
    // open must fail with an error naming a zip bomb and leave no output file, not even a partial
    // one.
    QVERIFY(!b.open(bundle, m_tmp.filePath("base-out.apk")));
    QVERIFY2(b.error().contains("zip bomb"), qPrintable(b.error()));
    QVERIFY(!QFile::exists(m_tmp.filePath("base-out.apk")));
}

void TestApkFacts::batchUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    // A batch of several files requires --json, --jobs 0 is refused, and --icon-out is allowed for
    // one APK only.
    QTest::newRow("two without --json") << QStringList{"inspect", "a.apk", "b.apk"} << "needs --json";
    QTest::newRow("bad --jobs") << QStringList{"inspect", "--json", "--jobs", "0", "a.apk"} << "--jobs";
    QTest::newRow("--icon-out with many") << QStringList{"inspect", "--json", "--icon-out", "x.png", "a.apk", "b.apk"}
                                          << "one APK";
}

void TestApkFacts::batchUsage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    const auto r = cli(args);
    // Usage errors exit with 2, give the reason on standard error and print nothing on standard
    // output.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(reason.toUtf8()), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

void TestApkFacts::zipReaderRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QFile apk(facts("unsigned.apk"));
    apk.open(QIODevice::ReadOnly);
    const QByteArray good = apk.readAll();
    // The last PK\x05\x06 marks the zip end-of-central-directory record; the offsets below are
    // fields inside it.
    const qsizetype eocd = good.lastIndexOf("PK\x05\x06");
    // Bytes 16 to 19 of the end record are the little-endian directory offset; with byte 16 at
    // 0xff and byte 19 at 0x7f it becomes at least 0x7F0000FF, about 2.1 billion.
    QByteArray cdPastEnd = good;
    cdPastEnd[eocd + 16] = char(0xff); // directory offset far beyond the file
    cdPastEnd[eocd + 19] = char(0x7f);
    // Bytes 10 and 11 hold the total entry count; 0x7ffe is 32,766 entries, which at 46 bytes or
    // more each cannot fit in the directory size recorded.
    QByteArray countTooLarge = good;
    countTooLarge[eocd + 10] = char(0xfe); // more entries than the directory can hold
    countTooLarge[eocd + 11] = char(0x7f);
    QByteArray nameTooLong = good;
    // First central directory record; its bytes 28 and 29 are the name length, set to 65,535 so
    // the name runs past the directory's end.
    const qsizetype cd = good.indexOf("PK\x01\x02");
    nameTooLong[cd + 28] = char(0xff);
    nameTooLong[cd + 29] = char(0xff);

    // Empty input is refused on length alone.
    QTest::newRow("empty") << QByteArray() << "too short";
    QTest::newRow("text") << QByteArray("this is not a zip archive\n") << "no end of central directory";
    QTest::newRow("no end record") << QByteArray(4096, 'x') << "no end of central directory";
    // Keeping only 10 bytes of the directory drops the end record altogether.
    QTest::newRow("cut before the directory") << good.left(cd + 10) << "no end of central directory";
    QTest::newRow("directory past the end") << cdPastEnd << "out of bounds";
    QTest::newRow("entry count too large") << countTooLarge << "out of bounds";
    QTest::newRow("name past the directory") << nameTooLong << "runs past";
}

void TestApkFacts::zipReaderRefuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = m_tmp.filePath("hostile.zip");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    QVZipArchive zip;
    QVERIFY(!zip.open(path));
    QVERIFY2(zip.error().contains(reason), qPrintable(zip.error()));
}

void TestApkFacts::zipReaderInflates()
{
    // Every member of a real APK, against unzip's bytes; then a member that claims a
    // smaller size than it inflates to is refused instead of read past the bound.
    QVZipArchive zip;
    // Each member is read with a 1 MiB (1 << 20) limit and compared with the bytes unzip -p
    // prints.
    QVERIFY(zip.open(facts("native-4k.apk")));
    for (const QVZipArchive::Entry &e : zip.entries()) {
        const QByteArray expected =
            TestSupport::sh(QString("unzip -p '%1' '%2'").arg(facts("native-4k.apk"), e.name)).out;
        QCOMPARE(zip.read(e, 1 << 20), expected);
    }
    // Method 8 is deflate in the zip format.
    const QVZipArchive::Entry *packed = zip.find("lib/arm64-v8a/libpacked.so");
    QVERIFY(packed && packed->method == 8);
    // The limit caps what read will produce: this library inflates past 100 bytes, so the result
    // is a null array.
    QVERIFY(zip.read(*packed, 100).isNull());
    // A copy whose recorded size is 100 while its stream inflates to more is refused even under
    // the 1 MiB limit, and the error names the cause.
    QVZipArchive::Entry lying = *packed;
    lying.size = 100;
    QVERIFY(zip.read(lying, 1 << 20).isNull());
    QVERIFY2(zip.error().contains("past its recorded size"), qPrintable(zip.error()));
}

namespace {

// A zip of `count` empty stored members named m0, m1, …, written the way zip tools do.
// `recordedCount` < 0 records the true count (16 bits of it, as a writer without zip64 does).
QByteArray emptyMembers(int count, int recordedCount = -1)
{
    // local collects every local header with its name and directory the matching central records;
    // the end record is appended last and points at the directory.
    QByteArray local, directory;
    // Appends v as a given number of little-endian bytes, e.g. v = 0x1234 with 2 bytes appends
    // 0x34 then 0x12.
    auto le = [](QByteArray &b, quint64 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "m" + QByteArray::number(i);
        // The offset is taken before the local header is written, so the central record can point
        // at it.
        const quint64 offset = quint64(local.size());
        local += "PK\x03\x04";
        // Local header: version 10, no flags, method 0 (stored), zero time and date, CRC and both
        // sizes, then the name length and no extra field; no data follows because members are
        // empty.
        le(local, 10, 2); le(local, 0, 2); le(local, 0, 2); le(local, 0, 4);
        le(local, 0, 4); le(local, 0, 4); le(local, 0, 4);
        le(local, quint64(name.size()), 2); le(local, 0, 2);
        local += name;
        directory += "PK\x01\x02";
        // Central record: made-by 20, needs 10, zeros from flags through sizes, the name length,
        // no extra, comment, disk or attributes, then the local header's offset.
        le(directory, 20, 2); le(directory, 10, 2); le(directory, 0, 2); le(directory, 0, 2); le(directory, 0, 4);
        le(directory, 0, 4); le(directory, 0, 4); le(directory, 0, 4);
        le(directory, quint64(name.size()), 2); le(directory, 0, 2); le(directory, 0, 2);
        le(directory, 0, 2); le(directory, 0, 2); le(directory, 0, 4); le(directory, offset, 4);
        directory += name;
    }
    // The count is cut to 16 bits: 70,000 & 0xffff = 4,464, while 65,535 is stored as is.
    const quint64 recorded = quint64(recordedCount < 0 ? count : recordedCount) & 0xffff;
    QByteArray end = "PK\x05\x06";
    le(end, 0, 2); le(end, 0, 2); le(end, recorded, 2); le(end, recorded, 2);
    // The directory's offset equals the length of all local headers, since the directory follows
    // them directly; the archive comment is empty.
    le(end, quint64(directory.size()), 4); le(end, quint64(local.size()), 4); le(end, 0, 2);
    return local + directory + end;
}

} // namespace

void TestApkFacts::zipReaderAccepts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("entries");
    QTest::addColumn<quint64>("prefix");
    QTest::addColumn<quint64>("trailing");
    QFile apk(facts("unsigned.apk"));
    apk.open(QIODevice::ReadOnly);
    const QByteArray good = apk.readAll();
    // Counting central records gives the entry count unzip and the reader should both see.
    const int goodCount = int(good.count("PK\x01\x02"));
    QTest::newRow("exactly 65,535 entries, no zip64") << emptyMembers(65535) << 65535 << quint64(0) << quint64(0);
    // 70,000 entries record a count of only 4,464, yet 70,000 are expected from both unzip and the
    // reader.
    QTest::newRow("70,000 entries, count wrapped") << emptyMembers(70000) << 70000 << quint64(0) << quint64(0);
    QTest::newRow("bytes after the end record") << good + QByteArray(100, '\0') << goodCount << quint64(0) << quint64(100);
    // 777 bytes in front shift every offset; the reader must report them as prefixBytes.
    QTest::newRow("data before the archive") << QByteArray(777, '#') + good << goodCount << quint64(777) << quint64(0);
}

void TestApkFacts::zipReaderAccepts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, entries);
    QFETCH(quint64, prefix);
    QFETCH(quint64, trailing);
    const QString path = m_tmp.filePath("odd.zip");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    // unzip is the referee: it must list the archive too.
    const auto listed = TestSupport::sh(QString("unzip -Z1 '%1' | wc -l").arg(path));
    QCOMPARE(listed.out.trimmed().toInt(), entries);
    QVZipArchive zip;
    QVERIFY2(zip.open(path), qPrintable(zip.error()));
    QCOMPARE(zip.entries().size(), entries);
    QCOMPARE(zip.layout().prefixBytes, prefix);
    QCOMPARE(zip.layout().trailingBytes, trailing);
    // Every member's data is found where its (shifted) local header says.
    const QVZipArchive::Entry &last = zip.entries().constLast();
    QVERIFY(zip.dataOffset(last) > 0);
    QVERIFY(!zip.read(last, 1 << 24).isNull());
    // Only the fixture-based rows contain a manifest; its first two bytes, read from the shifted
    // position, must match the compiled file's start.
    if (const QVZipArchive::Entry *manifest = zip.find("AndroidManifest.xml"))
        QCOMPARE(zip.read(*manifest, 1 << 20).left(2), QByteArray("\x03\x00", 2));
}

void TestApkFacts::zipReaderLooksUpManyMembers()
{
    // 300,000 members: every one is found by name, duplicates are counted, the bundle
    // reader lists them (its time is measured in the benchmark).
    const QByteArray bytes = emptyMembers(300000);
    QVZipArchive zip;
    // The buffer is handed to open as a unique_ptr, so the archive owns it and nothing here
    // deletes it.
    auto *buffer = new QBuffer;
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    QVERIFY2(zip.open(std::unique_ptr<QIODevice>(buffer)), qPrintable(zip.error()));
    QCOMPARE(zip.entries().size(), 300000);
    // Every 997th name, 301 lookups from m0 to m299100; find must return a pointer to that very
    // entry, not just an equal one.
    for (int i = 0; i < 300000; i += 997)
        QCOMPARE(zip.find("m" + QString::number(i)), &zip.entries().at(i));
    QVERIFY(!zip.find("m300000"));
    QCOMPARE(zip.layout().duplicateNames, quint64(0));
    // count matches whole names: m5 is one member even though m50, m500 and others also exist.
    QCOMPARE(zip.count("m5"), 1);
}

void TestApkFacts::apksignerOutput()
{
    // Signer #2 is listed before #1 yet signers come back in number order; the #99999 line lies
    // beyond the two declared signers and is dropped, and the WARNING line adds no error.
    const QVApkFacts::Signature s = QVApkFacts::parseApksigner(
        "Verifies\nVerified using v1 scheme (JAR signing): false\n"
        "Verified using v2 scheme (APK Signature Scheme v2): true\n"
        "Verified using v3 scheme (APK Signature Scheme v3): true\n"
        "Number of signers: 2\n"
        "Signer #2 certificate DN: CN=Second\n"
        "Signer #1 certificate DN: CN=First, O=A\\, B\n"
        "Signer #1 certificate SHA-256 digest: AB:CD\n"
        "Signer #1 key algorithm: EC\n"
        "Signer #1 key size (bits): 256\n"
        "Signer #99999 certificate DN: CN=ignored\n"
        "WARNING: META-INF/x not protected\n",
        0);
    QVERIFY(s.verifies && !s.v1 && s.v2 && s.v3 && !s.v4);
    QCOMPARE(s.signers.size(), 2);
    // The escaped comma in the DN is kept verbatim, and the digest AB:CD becomes lowercase abcd
    // without colons.
    QCOMPARE(s.signers.at(0).subject, "CN=First, O=A\\, B");
    QCOMPARE(s.signers.at(0).sha256, "abcd");
    QCOMPARE(s.signers.at(0).keySize, 256);
    QCOMPARE(s.signers.at(1).subject, "CN=Second");
    QVERIFY(s.errors.isEmpty());

    // Each ERROR line becomes one error; the JAR signer line maps to v1 and the v2 line to v2, and
    // failedSchemes lists v1 first although the v2 line comes first.
    const QVApkFacts::Signature broken = QVApkFacts::parseApksigner(
        "DOES NOT VERIFY\nERROR: APK Signature Scheme v2 signer #1: APK integrity check failed\n"
        "ERROR: JAR signer CERT.RSA: digest of classes.dex does not match\n",
        1);
    QVERIFY(!broken.verifies);
    QCOMPARE(broken.failedSchemes, (QStringList{"v1", "v2"}));
    QCOMPARE(broken.errors.size(), 2);
}

void TestApkFacts::splitNames_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("config");
    // Member names in the splits/base-<config>.apk and <module>-master.apk style, the split_ style
    // and the config.<x>.apk style; the same name pattern yields abi, density or language
    // depending on the config value.
    QTest::newRow("apks abi") << "splits/base-x86_64.apk" << "abi" << "x86_64";
    QTest::newRow("apks density") << "splits/base-xxxhdpi.apk" << "density" << "xxxhdpi";
    QTest::newRow("apks language") << "splits/base-pt_BR.apk" << "language" << "pt_BR";
    QTest::newRow("apks feature module") << "splits/camera-master.apk" << "feature" << "camera";
    QTest::newRow("apkm config") << "split_config.arm64_v8a.apk" << "abi" << "arm64_v8a";
    QTest::newRow("apkm feature") << "split_camera.apk" << "feature" << "camera";
    QTest::newRow("xapk density") << "config.hdpi.apk" << "density" << "hdpi";
}

void TestApkFacts::splitNames()
{
    QFETCH(QString, member);
    QFETCH(QString, kind);
    QFETCH(QString, config);
    // Split is compared whole: member name, kind and config.
    QCOMPARE(QVApkBundle::classify(member), (QVApkBundle::Split{member, kind, config}));
    // Among these members the base-master one is the base, and among config-style names the one
    // that is no config split; with two such candidates findBase returns a null string.
    QCOMPARE(QVApkBundle::findBase({"splits/base-de.apk", "splits/base-master.apk"}), "splits/base-master.apk");
    QCOMPARE(QVApkBundle::findBase({"config.en.apk", "com.example.apk"}), "com.example.apk");
    QVERIFY(QVApkBundle::findBase({"config.en.apk", "a.apk", "b.apk"}).isNull());
}

// Runs the tests without a GUI application object; the moc include is needed because the QObject
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestApkFacts)
#include "tst_apk_facts.moc"
