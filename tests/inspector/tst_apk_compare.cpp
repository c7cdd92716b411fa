// The comparison of two builds, on pairs of APKs the fixtures build with apktool and
// apksigner: in-process through QVApkComparison, and from the outside through
// `apkdesk-cli diff` as a user runs it.
#include "catalogue/catalogue_setup.h"
#include "catalogue/wrask_utils.h"
#include "common/test_support.h"
#include "inspector/apk_compare.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

QString pair(const QString &name) { return TestSupport::fixture(QStringLiteral("compare/") + name); }

// Flattens the file changes into sorted "changeKey name" strings, so a test compares the whole set
// at once. Members under META-INF/, where the signature files are, are left out unless
// withSignatures is true. That way a change of signer alone yields an empty list.
QStringList names(const QList<QVApkComparison::File> &files, bool withSignatures = false)
{
    QStringList out;
    for (const auto &f : files)
        if (withSignatures || !f.name.startsWith(u"META-INF/"))
            out << QVApkComparison::changeKey(f.change) + u' ' + f.name;
    // Sorting makes the result independent of the order in which the comparison reports members.
    out.sort();
    return out;
}

} // namespace

class TestApkCompare : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void versionBump();
    void versionBumpComponents();
    void anotherSigner();
    void damagedCopyInstallsNothing();
    void resourceOnly();
    void libraryRemovedFromOneAbi();
    void alignmentLost();
    void reorderedIsIdentical();
    void dexHeaderCounts();
    void bundlesCompareBaseAndSplits();
    void signerVerdict_data();
    void signerVerdict();
    void dexHeaderRefusesOtherBytes_data();
    void dexHeaderRefusesOtherBytes();
    void cliExitStatus_data();
    void cliExitStatus();
    void cliTextRanksAndEscapes();
    void cliJson();
    void manifestAndSchemeChanges_data();
    void manifestAndSchemeChanges();
    void schemesOfRealApks();

private:
    // Runs compareFiles with the tools and permission levels read in initTestCase. A failure is
    // only logged and c is returned anyway, so the calling test fails on its own assertions about
    // the fields.
    QVApkComparison compare(const QString &oldApk, const QString &newApk)
    {
        QVApkComparison c;
        QString error;
        if (!QVApkComparison::compareFiles(oldApk, newApk, m_tools, m_levels, c, error))
            qWarning("%s", qPrintable(error));
        return c;
    }
    // Runs apkdesk-cli with the test resources folder put before the given arguments and waits up
    // to 300000 ms. A crash or kill is reported as exit code -1, so it can never pass for the
    // statuses 0 to 2 the tests expect.
    TestSupport::ShellResult cli(const QStringList &args)
    {
        QProcess p;
        p.start(TestSupport::binDir() + "/apkdesk-cli", QStringList{"--resources", TestSupport::resourcesDir()} + args);
        p.waitForFinished(300000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }

    // m_tools comes from the catalogue in initTestCase. m_levels maps a permission name to its
    // protection level, such as "dangerous".
    QVApkFacts::Tools m_tools;
    QHash<QString, QString> m_levels;
    // m_tmp holds the APKs the tests build on the fly (the damaged copy and the escape pair) and
    // is removed with the test object.
    QTemporaryDir m_tmp;
};

void TestApkCompare::initTestCase()
{
    // The resource folder is set first, then the catalogue is set up, and only then are the tools
    // read from it.
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
    QVCatalogueSetup::run();
    m_tools = QVApkFacts::Tools::fromCatalogue();
    m_levels = QVApkComparison::permissionLevels();
    QVERIFY(!m_tools.aapt.isEmpty());
    // Checks the level table on one known permission, the same level that versionBump and cliJson
    // expect to see reported.
    QCOMPARE(m_levels.value("android.permission.READ_CONTACTS"), QStringLiteral("dangerous"));
    // Stops early if the comparison fixtures were not built.
    QVERIFY(QFile::exists(pair("bundle-new.apks")));
    QVERIFY(m_tmp.isValid());
}

void TestApkCompare::versionBump()
{
    // bump.apk keeps the signer and changes the manifest, so the signer verdict stays Same while
    // the identity, permissions and files report the change.
    const QVApkComparison c = compare(pair("old.apk"), pair("bump.apk"));
    QCOMPARE(c.verdict, QVApkComparison::Verdict::Same);
    QVERIFY(c.identityRead);
    QStringList identity;
    for (const auto &f : c.identity)
        identity << f.name + u'=' + f.oldValue + u'>' + f.newValue;
    // Each identity change is written as "name=old>new" and compared in the order the comparison
    // lists them.
    QCOMPARE(identity, (QStringList{"versionCode=7>8", "versionName=2.1>2.2"}));
    QCOMPARE(c.permissions.size(), 1);
    QCOMPARE(c.permissions.at(0).name, QStringLiteral("android.permission.READ_CONTACTS"));
    QCOMPARE(c.permissions.at(0).change, QVApkComparison::Change::Added);
    QCOMPARE(c.permissions.at(0).level, QStringLiteral("dangerous"));
    // The manifest changed, nothing else but the signature files that cover it.
    QCOMPARE(names(c.files), QStringList{"changed AndroidManifest.xml"});
    QVERIFY(c.dex.isEmpty());
    QVERIFY(!c.identical());
}

void TestApkCompare::versionBumpComponents()
{
    const QVApkComparison c = compare(pair("old.apk"), pair("bump.apk"));
    // components is an optional; when it holds nothing, no component list was read, so the test is
    // skipped rather than failed.
    if (!c.components)
        QSKIP("no manifest reader lists components in this build");
    QCOMPARE(c.components->size(), 1);
    const auto &added = c.components->at(0);
    QCOMPARE(added.change, QStringLiteral("added"));
    QCOMPARE(added.kind, QStringLiteral("activity"));
    QCOMPARE(added.name, QStringLiteral("com.example.hello.ShareActivity"));
    QVERIFY(added.exported);
}

void TestApkCompare::anotherSigner()
{
    // resigned.apk carries the same members under another certificate.
    const QVApkComparison c = compare(pair("old.apk"), pair("resigned.apk"));
    QCOMPARE(c.verdict, QVApkComparison::Verdict::Different);
    QCOMPARE(c.oldSigners.size(), 1);
    QCOMPARE(c.newSigners.size(), 1);
    QVERIFY(c.oldSigners.at(0).sha256 != c.newSigners.at(0).sha256);
    QVERIFY(c.newSigners.at(0).subject.contains(QStringLiteral("CN=Second Signer")));
    QVERIFY(c.identity.isEmpty());
    QVERIFY(c.permissions.isEmpty());
    // Only the signature files differ.
    QCOMPARE(names(c.files), QStringList());
    // With the signature files included, the re-signed META-INF members do appear.
    QVERIFY(!names(c.files, true).isEmpty());
    QVERIFY(!c.identical());
    // When the signers differ, the signers section comes first and its summary warns that the
    // update will not install.
    const QList<QVApkComparison::Section> sections = c.sections();
    QCOMPARE(sections.first().key, QStringLiteral("signers"));
    QVERIFY(sections.first().summary.contains(QStringLiteral("will NOT install over the old one")));
}

void TestApkCompare::damagedCopyInstallsNothing()
{
    // One byte flipped in a signed APK: the certificate is the same, the signature fails,
    // and the verdict must not promise an update.
    const QString damaged = m_tmp.filePath(QStringLiteral("damaged.apk"));
    // QFile::copy does not overwrite an existing file, so a leftover copy from an earlier run is
    // removed first.
    QFile::remove(damaged);
    QVERIFY(QFile::copy(pair("old.apk"), damaged));
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Flips the lowest bit of the byte one third of the way in. In a 9000-byte file, for example,
    // byte 3000 is XORed with 1.
    bytes[bytes.size() / 3] = char(bytes.at(bytes.size() / 3) ^ 1);
    // The buffer is written back from the start at the same length, so no truncation is needed.
    QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
    file.close();
    const QVApkComparison c = compare(pair("old.apk"), damaged);
    // The certificates are unchanged, so the verdict stays Same. The failed check is carried in
    // newSignatureFails, and that flag alone must change the verdict text.
    QCOMPARE(c.verdict, QVApkComparison::Verdict::Same);
    QVERIFY(c.newSignatureFails);
    QVERIFY2(c.verdictText().contains(QStringLiteral("will not install")), qPrintable(c.verdictText()));
    QVERIFY(!c.verdictText().contains(QStringLiteral("as an update")));
    QVERIFY(c.notes.contains(QStringLiteral("the new APK's signature does not verify: it was changed after signing, or is damaged")));
    // The undamaged pair still installs as an update.
    const QVApkComparison same = compare(pair("old.apk"), pair("old.apk"));
    QVERIFY(!same.newSignatureFails);
    QVERIFY(same.verdictText().contains(QStringLiteral("as an update")));
}

void TestApkCompare::resourceOnly()
{
    const QVApkComparison c = compare(pair("old.apk"), pair("resource.apk"));
    QCOMPARE(c.verdict, QVApkComparison::Verdict::Same);
    QVERIFY(c.identity.isEmpty());
    QVERIFY(c.permissions.isEmpty());
    QVERIFY(c.flags.isEmpty());
    QVERIFY(c.dex.isEmpty());
    QVERIFY(c.libraries.isEmpty());
    QCOMPARE(names(c.files), QStringList{"changed resources.arsc"});
    // The iterator is dereferenced without a check, because the names comparison just above proved
    // that resources.arsc is in the list.
    const auto arsc = std::find_if(c.files.cbegin(), c.files.cend(), [](const auto &f) { return f.name == u"resources.arsc"; });
    // "Hello" became "Hello again": the table grows.
    QVERIFY(arsc->sizeDelta() > 0);
    // unchangedFiles counts the members that are equal on both sides.
    QVERIFY(c.unchangedFiles > 3);
}

void TestApkCompare::libraryRemovedFromOneAbi()
{
    // Neither native fixture is signed, so the signer verdict is BothUnsigned.
    const QVApkComparison c = compare(pair("native-old.apk"), pair("native-new.apk"));
    QCOMPARE(c.verdict, QVApkComparison::Verdict::BothUnsigned);
    // x86_64 keeps its other libraries, so only one library is reported, not a whole ABI.
    QVERIFY(c.abisAdded.isEmpty());
    QVERIFY(c.abisRemoved.isEmpty());
    QCOMPARE(c.libraries.size(), 1);
    const auto &lib = c.libraries.at(0);
    QCOMPARE(lib.path, QStringLiteral("lib/x86_64/libextra.so"));
    QCOMPARE(lib.change, QVApkComparison::Change::Removed);
    // Rebuilds the removed library's bytes: the ELF magic, then 40 runs of the bytes 0 to 255,
    // then 'x'. That is 4 + 40*256 + 1 = 10245 bytes, which gives the expected size and SHA-256.
    QByteArray bytes("\x7f" "ELF");
    for (int i = 0; i < 40; ++i)
        for (int b = 0; b < 256; ++b)
            bytes.append(char(b));
    bytes.append('x');
    QCOMPARE(lib.oldSize, qint64(bytes.size()));
    // The hash is compared as lowercase hex, the form toHex produces.
    QCOMPARE(lib.oldSha256, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(names(c.files), QStringList{"removed lib/x86_64/libextra.so"});
    // A removed member's size delta is minus its old size, here -10245.
    QCOMPARE(c.files.at(0).sizeDelta(), -qint64(bytes.size()));

    // The whole ABI gone the other way round: added.
    const QVApkComparison back = compare(pair("native-new.apk"), TestSupport::fixture("hello.apk"));
    // The ABIs are listed by name in sorted order, and the three libraries are reported one by
    // one.
    QCOMPARE(back.abisRemoved, (QStringList{"arm64-v8a", "x86_64"}));
    QCOMPARE(back.libraries.size(), 3);
}

void TestApkCompare::alignmentLost()
{
    const QVApkComparison c = compare(TestSupport::fixture("facts/native-16k.apk"), TestSupport::fixture("facts/native-4k.apk"));
    QCOMPARE(c.libraries.size(), 1);
    QCOMPARE(c.libraries.at(0).path, QStringLiteral("lib/armeabi-v7a/libstored.so"));
    // Going from the 16k-aligned copy to the 4k one, alignmentGained holds false. Its reverse
    // holds true, and an empty optional would mean no alignment change was judged.
    QCOMPARE(c.libraries.at(0).alignmentGained, std::optional<bool>(false));
    // The bytes are the same; only where they start changed.
    QVERIFY(c.libraries.at(0).newSha256.isEmpty());
    const QVApkComparison back = compare(TestSupport::fixture("facts/native-4k.apk"), TestSupport::fixture("facts/native-16k.apk"));
    QCOMPARE(back.libraries.size(), 1);
    QCOMPARE(back.libraries.at(0).alignmentGained, std::optional<bool>(true));
}

void TestApkCompare::reorderedIsIdentical()
{
    // reordered.apk has the same members as old.apk in another order within the zip.
    const QVApkComparison c = compare(pair("old.apk"), pair("reordered.apk"));
    QCOMPARE(c.verdict, QVApkComparison::Verdict::Same);
    QCOMPARE(names(c.files, true), QStringList());
    QVERIFY(c.identical());
    // A second signer is not the same APK, though every member is.
    QVERIFY(!compare(pair("old.apk"), pair("resigned.apk")).identical());
}

void TestApkCompare::dexHeaderCounts()
{
    // multidex.apk adds three dex files beside the shared classes.dex, and each of them holds
    // hello's class.
    const QVApkComparison c = compare(TestSupport::fixture("hello.apk"), TestSupport::fixture("facts/multidex.apk"));
    QStringList added;
    for (const auto &d : c.dex) {
        QCOMPARE(d.change, QVApkComparison::Change::Added);
        QVERIFY(d.newHeader);
        // hello's one class, MainActivity, with its constructor and onCreate.
        QCOMPARE(d.newHeader->classes, 1u);
        QVERIFY(d.newHeader->methods >= 2);
        added << d.name;
    }
    // The expected order is numeric, with classes10.dex last; a plain string sort would put it
    // before classes2.dex.
    QCOMPARE(added, (QStringList{"classes2.dex", "classes3.dex", "classes10.dex"}));
}

void TestApkCompare::bundlesCompareBaseAndSplits()
{
    // bundles is set when .apks bundles are compared. The base APKs match, so no member changes
    // are reported and only the splits differ.
    const QVApkComparison c = compare(TestSupport::fixture("facts/bundle.apks"), pair("bundle-new.apks"));
    QVERIFY(c.bundles);
    QCOMPARE(c.verdict, QVApkComparison::Verdict::Same);
    QVERIFY(c.files.isEmpty());
    QStringList splits;
    for (const auto &s : c.splits)
        splits << QVApkComparison::changeKey(s.change) + u' ' + s.file + u' ' + s.kind + u' ' + s.config;
    QCOMPARE(splits, (QStringList{"added splits/base-fr.apk language fr", "removed splits/base-xxhdpi.apk density xxhdpi"}));
    QVERIFY(!c.identical());
}

void TestApkCompare::signerVerdict_data()
{
    // Certificates by name; a lineage, when given, is the new APK's, oldest first.
    QTest::addColumn<QStringList>("oldSigners");
    QTest::addColumn<QStringList>("newSigners");
    QTest::addColumn<QStringList>("lineage"); // "-" for none read
    QTest::addColumn<QString>("verdict");
    QTest::newRow("same") << QStringList{"a"} << QStringList{"a"} << QStringList{"-"} << "same";
    QTest::newRow("same pair, any order") << QStringList{"a", "b"} << QStringList{"b", "a"} << QStringList{"-"} << "same";
    QTest::newRow("another key") << QStringList{"a"} << QStringList{"b"} << QStringList{"-"} << "different";
    // The new APK's lineage runs from a to b and so contains the old key a; that makes b a
    // rotation rather than a different signer.
    QTest::newRow("rotated") << QStringList{"a"} << QStringList{"b"} << QStringList{"a", "b"} << "rotated";
    QTest::newRow("lineage without the old key") << QStringList{"a"} << QStringList{"c"} << QStringList{"b", "c"}
                                                 << "different";
    // The old key stands beside a new one, but no lineage links them, so the comparison will not
    // call the pair same or rotated.
    QTest::newRow("old key beside a new one, no lineage") << QStringList{"a"} << QStringList{"a", "b"}
                                                          << QStringList{"-"} << "unclear";
    QTest::newRow("new unsigned") << QStringList{"a"} << QStringList{} << QStringList{"-"} << "new-unsigned";
    QTest::newRow("old unsigned") << QStringList{} << QStringList{"a"} << QStringList{"-"} << "old-unsigned";
    QTest::newRow("neither signed") << QStringList{} << QStringList{} << QStringList{"-"} << "unsigned";
}

void TestApkCompare::signerVerdict()
{
    QFETCH(QStringList, oldSigners);
    QFETCH(QStringList, newSigners);
    QFETCH(QStringList, lineage);
    QFETCH(QString, verdict);
    // The facts are built by hand with no APK. Each signer is a pair of its name and the subject
    // "CN=" plus that name.
    QVCompareFacts a, b;
    for (const QString &s : oldSigners)
        a.signers.append({s, QStringLiteral("CN=") + s});
    for (const QString &s : newSigners)
        b.signers.append({s, QStringLiteral("CN=") + s});
    // Both sides are marked read; in manifestAndSchemeChanges, an unread side is shown to be left
    // out of the comparison.
    a.signersRead = b.signersRead = true;
    if (lineage != QStringList{"-"})
        b.lineage = lineage;
    // An empty permission-level table is passed, since no permissions take part here.
    const QVApkComparison c = QVApkComparison::compare(a, b, {});
    QCOMPARE(QVApkComparison::verdictKey(c.verdict), verdict);
    // Anything but the same signers (or none on both sides) is a difference.
    if (verdict != u"same" && verdict != u"unsigned")
        QVERIFY(!c.identical());
}

void TestApkCompare::dexHeaderRefusesOtherBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    // A zero-filled header of kSize bytes whose first eight bytes are the magic "dex\n039\0".
    QByteArray good(QVDexHeader::kSize, '\0');
    good.replace(0, 8, QByteArray("dex\n039\0", 8));
    // Offset 40 holds the endian tag, stored here as 0x12345678 in little-endian byte order.
    good[40] = char(0x78); good[41] = char(0x56); good[42] = char(0x34); good[43] = char(0x12);
    // Offset 96 holds the class count, little-endian: 0x02 + 0x01*256 = 258.
    good[96] = char(0x02); good[97] = char(0x01); // 258 classes
    QTest::newRow("a header") << good << true;
    // One byte short of kSize must be refused.
    QTest::newRow("cut short") << good.left(QVDexHeader::kSize - 1) << false;
    QByteArray magic = good;
    // Byte 5 is the middle digit of "039"; replacing it with 'x' leaves no three-digit version.
    magic[5] = 'x';
    QTest::newRow("no version digits") << magic << false;
    QByteArray big = good;
    // The tag bytes now read 12 56 34 78 instead of 78 56 34 12, and parse must refuse them.
    big[40] = char(0x12); big[43] = char(0x78);
    QTest::newRow("big endian") << big << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestApkCompare::dexHeaderRefusesOtherBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QVDexHeader header;
    QCOMPARE(header.parse(bytes), ok);
    if (ok) {
        // After a successful parse, the class count comes from offset 96 and the version from the
        // magic's digits.
        QCOMPARE(header.classes, 258u);
        QCOMPARE(header.version, QStringLiteral("039"));
    }
}

void TestApkCompare::cliExitStatus_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    // The expected statuses are 0 for identical content, 1 for a difference, and 2 for any usage
    // or input error.
    QTest::newRow("identical in content") << QStringList{"diff", pair("old.apk"), pair("reordered.apk")} << 0;
    QTest::newRow("different") << QStringList{"diff", pair("old.apk"), pair("bump.apk")} << 1;
    QTest::newRow("no such file") << QStringList{"diff", pair("old.apk"), pair("missing.apk")} << 2;
    QTest::newRow("not an APK") << QStringList{"diff", pair("old.apk"), TestSupport::fixture("not-an-apk.apk")} << 2;
    QTest::newRow("one file") << QStringList{"diff", pair("old.apk")} << 2;
    QTest::newRow("unknown option") << QStringList{"diff", "--fast", pair("old.apk"), pair("bump.apk")} << 2;
}

void TestApkCompare::cliExitStatus()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    const auto r = cli(args);
    QCOMPARE(r.exitCode, status);
    // On status 2, standard output stays empty and the message on standard error starts with the
    // program name.
    if (status == 2) {
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.err.startsWith("apkdesk-cli: "));
    }
}

void TestApkCompare::cliTextRanksAndEscapes()
{
    const auto r = cli({"diff", pair("old.apk"), pair("resigned.apk")});
    QCOMPARE(r.exitCode, 1);
    // The text report is split into lines to check their order.
    const QList<QByteArray> lines = r.out.split('\n');
    // The verdict first, in plain words.
    QVERIFY2(lines.first().startsWith("Signers: different. Different signers: the new APK will NOT install"), lines.first());
    QStringList order;
    // A line that does not start with a space begins a section; its heading is the text before the
    // first colon.
    for (const QByteArray &line : lines)
        if (!line.isEmpty() && line.at(0) != ' ')
            order << QString::fromUtf8(line.left(line.indexOf(':')));
    // Verified signers leave nothing to note.
    QCOMPARE(order, (QStringList{"Signers", "Old", "New", "Identity", "Permissions", "Components", "Flags", "Code",
                                 "Native code", "Files", "Result"}));

    // A member name is data: what a terminal would act on is written as an escape.
    const QString dir = m_tmp.filePath("escape");
    // Each archive is built from its own folder, so the two member names cannot mix.
    QVERIFY(QDir().mkpath(dir + "/a") && QDir().mkpath(dir + "/b"));
    QVERIFY(TestSupport::zipMembers(dir + "/old.apk", {{"plain.txt", "x"}}, dir + "/a"));
    // The new member's name holds an ESC ] 0 ; … BEL title sequence and a U+202E right-to-left
    // override.
    QVERIFY(TestSupport::zipMembers(dir + "/new.apk", {{QString::fromUtf8("evil\x1b]0;owned\x07\u202e.txt"), "y"}}, dir + "/b"));
    const auto e = cli({"diff", dir + "/old.apk", dir + "/new.apk"});
    QCOMPARE(e.exitCode, 1);
    // None of the raw control bytes, nor the override character, may reach the output.
    QVERIFY(!e.out.contains('\x1b'));
    QVERIFY(!e.out.contains('\x07'));
    QVERIFY(!e.out.contains("\u202e"));
    QVERIFY2(e.out.contains("+ evil\\u001b]0;owned\\u0007\\u202e.txt"), e.out.constData());
}

void TestApkCompare::cliJson()
{
    // With --json, the exit status follows the same rule as the text report.
    const auto r = cli({"diff", "--json", pair("old.apk"), pair("bump.apk")});
    QCOMPARE(r.exitCode, 1);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // The default true makes a missing "identical" key fail, not pass.
    QCOMPARE(o.value("identical").toBool(true), false);
    QCOMPARE(o.value("signers").toObject().value("verdict").toString(), QStringLiteral("same"));
    const QJsonArray permissions = o.value("permissions").toArray();
    QCOMPARE(permissions.size(), 1);
    QCOMPARE(permissions.at(0).toObject().value("name").toString(), QStringLiteral("android.permission.READ_CONTACTS"));
    QCOMPARE(permissions.at(0).toObject().value("level").toString(), QStringLiteral("dangerous"));
    QCOMPARE(permissions.at(0).toObject().value("change").toString(), QStringLiteral("added"));
    const QJsonArray identity = o.value("identity").toArray();
    QCOMPARE(identity.at(0).toObject().value("field").toString(), QStringLiteral("versionCode"));
    QCOMPARE(identity.at(0).toObject().value("new").toString(), QStringLiteral("8"));
    QVERIFY(o.value("files").toObject().value("unchanged").toInt() > 0);

    const auto same = cli({"diff", "--json", pair("old.apk"), pair("reordered.apk")});
    QCOMPARE(same.exitCode, 0);
    // The default false likewise makes a missing key fail.
    QCOMPARE(QJsonDocument::fromJson(same.out).object().value("identical").toBool(false), true);
}

void TestApkCompare::manifestAndSchemeChanges_data()
{
    // One change on the new side: field, old value, new value; each comes out as an
    // identity change with that name.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("compileSdkVersion, a round trip") << "compileSdkVersion" << "33 (13)" << "29";
    QTest::newRow("the app's maxSdkVersion") << "maxSdkVersion" << "" << "30";
    QTest::newRow("a permission loses its maxSdkVersion")
        << "maxSdkVersion of android.permission.CAMERA" << "28" << "";
    QTest::newRow("a permission gains one") << "maxSdkVersion of android.permission.CAMERA" << "" << "32";
    QTest::newRow("signing schemes") << "signing schemes" << "v1" << "v1 v2 v3";
}

void TestApkCompare::manifestAndSchemeChanges()
{
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QVCompareFacts a, b;
    // Both sides start equal, with every read flag set, so only the field that set changes below
    // can differ.
    for (QVCompareFacts *f : {&a, &b}) {
        f->badgingRead = f->manifestRead = f->signersRead = f->signersVerified = true;
        f->packageName = QStringLiteral("com.example.hello");
        f->permissions = {QStringLiteral("android.permission.CAMERA")};
        // CAMERA with an empty maxSdk means the permission carries none.
        f->permissionMaxSdk.insert(QStringLiteral("android.permission.CAMERA"), QString());
        f->compileSdk = QStringLiteral("29");
        f->schemes = QStringLiteral("v1 v2 v3");
    }
    // set routes the field name to the member it names; any other name goes to CAMERA's
    // maxSdkVersion.
    auto set = [&field](QVCompareFacts &f, const QString &value) {
        if (field == u"compileSdkVersion")
            f.compileSdk = value;
        else if (field == u"maxSdkVersion")
            f.maxSdk = value;
        else if (field == u"signing schemes")
            f.schemes = value;
        else
            f.permissionMaxSdk[QStringLiteral("android.permission.CAMERA")] = value;
    };
    set(a, before);
    set(b, after);
    const QVApkComparison c = QVApkComparison::compare(a, b, {});
    QCOMPARE(c.identity.size(), 1);
    QCOMPARE(c.identity.constFirst().name, field);
    QCOMPARE(c.identity.constFirst().oldValue, before);
    QCOMPARE(c.identity.constFirst().newValue, after);
    QVERIFY(!c.identical());
    // Unread on one side: not compared, rather than called a change.
    b.manifestRead = field.startsWith(u"signing") ? true : false;
    b.signersRead = !field.startsWith(u"signing");
    QVERIFY(QVApkComparison::compare(a, b, {}).identity.isEmpty());
}

// The schemes as the two APKs carry them, read by the verifier.
void TestApkCompare::schemesOfRealApks()
{
    // Other identity fields may differ between these two fixtures as well, so the loop looks for
    // the schemes entry rather than comparing the whole list.
    const QVApkComparison c = compare(TestSupport::fixture("signatures/v1-only.apk"),
                                      TestSupport::fixture("signatures/rsa2048-all.apk"));
    bool found = false;
    for (const auto &i : c.identity)
        found = found || (i.name == u"signing schemes" && i.oldValue == u"v1" && i.newValue == u"v1 v2 v3");
    QVERIFY(found);
}

QTEST_GUILESS_MAIN(TestApkCompare)
#include "tst_apk_compare.moc"
