/*
 * Tests QVApkVerifier and its parts on the signed fixtures under signatures/, mostly by comparing
 * with the apksigner in the resources directory or with apkdesk-cli's JSON output, and partly on
 * APKs built on the spot. The helpers in anonymous namespaces craft the inputs: v3Signer and
 * helloSignedWith assemble a v3 or v3.1 signing block by hand around hello.apk,
 * negativeModulusCertificate and the v1 half of rsaNegativeModulus edit DER lengths in place, and
 * certificateDer makes a self-signed certificate with chosen dates. Direct calls pass
 * QVApkVerifier::Options as minimum SDK, maximum SDK and v4 file path, then collect every
 * allErrors() text so that a failure message shows all the verifier said.
 */
#include "common/jar_signing.h"
#include "common/test_support.h"
#include "common/zip_writer.h"
#include "apk/apk_verifier.h"
#include "apk/certificate_info.h"
#include "apk/signing_block.h"
#include "apk/zip_archive.h"
#include "inspector/apk_facts.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>

// The in-process signature verdict against Debian's apksigner on APKs the fixtures sign
// with RSA, EC and DSA keys, each scheme alone and together, a rotated key, v4 files and
// tampered copies; then what the verifier does with hostile input by itself.
class TestSignatureVerifier : public QObject
{
    Q_OBJECT
private slots:
    void agreesWithApksigner_data();
    void agreesWithApksigner();
    void subjectIsData();
    void rotationLineage();
    void v1NotRequiredAboveNougat();
    void strayBlocksAreIgnored();
    void parallelDigestsKeepTheOrder();
    void jarAlgorithmsFollowTheSdkRange_data();
    void jarAlgorithmsFollowTheSdkRange();
    void merkleRootOfKnownData_data();
    void merkleRootOfKnownData();
    void verifyWithApksignerAgrees();
    void certificateDatesAreUtc_data();
    void certificateDatesAreUtc();
    void localHeadersAgainstTheDirectory_data();
    void localHeadersAgainstTheDirectory();
    void strippedV3Fails_data();
    void strippedV3Fails();
    void compressionMethodsAsThePlatformReadsThem_data();
    void compressionMethodsAsThePlatformReadsThem();
    void jarRules_data();
    void jarRules();
    void minimumSchemeForTheManifest_data();
    void minimumSchemeForTheManifest();
    void pkcs7SignedAttributes_data();
    void pkcs7SignedAttributes();
    void v4TreeAgainstTheContent();
    void v31Rotation_data();
    void v31Rotation();
    void verityChunkedDigests_data();
    void verityChunkedDigests();
    void crcMismatchIsAWarning_data();
    void crcMismatchIsAWarning();
    void rsaNegativeModulus();

private:
    // Resolves a fixture under signatures/, the directory the build_fixtures test fills.
    static QString sig(const QString &name) { return TestSupport::fixture("signatures/" + name); }
    // Runs the command-line tool with the resources directory, waits up to ten minutes, and
    // returns its exit code, stdout and stderr.
    static TestSupport::ShellResult cli(const QStringList &args)
    {
        QProcess p;
        p.start(TestSupport::binDir() + "/apkdesk-cli", QStringList{"--resources", TestSupport::resourcesDir()} + args);
        p.waitForFinished(600000);
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }
    // The signature object of inspect --json; missing or unparsable output gives an empty object,
    // which callers assert against.
    static QJsonObject signature(const QString &apk, const QStringList &extra = {})
    {
        const auto r = cli(QStringList{"inspect", "--json"} + extra + QStringList{apk});
        return QJsonDocument::fromJson(r.out).object()["signature"].toObject();
    }
};

void TestSignatureVerifier::agreesWithApksigner_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QStringList>("sdk"); // our options; apksigner's are built from them
    QFile cases(sig("cases.txt"));
    QVERIFY2(cases.open(QIODevice::ReadOnly), "the signature fixtures are missing: run the build_fixtures test");
    while (!cases.atEnd()) {
        // Each line holds a fixture name, then optionally a minimum and a maximum SDK, e.g.
        // rsa2048-all.apk 24 27 gives --min-sdk 24 --max-sdk 27; blank lines are skipped.
        const QStringList words = QString::fromUtf8(cases.readLine()).trimmed().split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        QStringList sdk;
        if (words.size() > 1)
            sdk << "--min-sdk" << words.at(1);
        if (words.size() > 2)
            sdk << "--max-sdk" << words.at(2);
        // The whole line is the row name, so rows for the same APK with different SDK ranges stay
        // distinct.
        QTest::newRow(qPrintable(words.join(u' '))) << sig(words.at(0)) << sdk;
    }
}

void TestSignatureVerifier::agreesWithApksigner()
{
    QFETCH(QString, apk);
    QFETCH(QStringList, sdk);
    QStringList theirArgs{"verify", "-v", "--print-certs"};
    // Turns our option pairs into apksigner's, e.g. --min-sdk 24 becomes --min-sdk-version 24;
    // anything other than --min-sdk maps to the maximum option.
    for (qsizetype i = 0; i + 1 < sdk.size(); i += 2)
        theirArgs << (sdk.at(i) == u"--min-sdk" ? "--min-sdk-version" : "--max-sdk-version") << sdk.at(i + 1);
    // A .idsig beside the APK is handed to apksigner as its v4 signature file.
    if (QFile::exists(apk + ".idsig"))
        theirArgs << "--v4-signature-file" << apk + ".idsig";
    QProcess apksigner;
    apksigner.setProcessChannelMode(QProcess::MergedChannels);
    apksigner.start(TestSupport::resourcesDir() + "/apksigner", theirArgs << "--in" << apk);
    // Ours runs while apksigner is still working, so the two runs overlap.
    const QJsonObject ours = signature(apk, sdk);
    QVERIFY(apksigner.waitForFinished(300000));
    const QString output = QString::fromUtf8(apksigner.readAll());
    const QVApkFacts::Signature theirs = QVApkFacts::parseApksigner(output, apksigner.exitCode());

    QVERIFY2(!ours.isEmpty(), "no signature in inspect's JSON");
    const QString context = output + "\nours: " + QJsonDocument(ours).toJson(QJsonDocument::Compact);
    QVERIFY2(ours["verifies"].toBool() == theirs.verifies, qPrintable(context));
    if (theirs.verifies) {
        // apksigner lists the schemes only for an APK that verifies.
        QVERIFY2(ours["v1"].toBool() == theirs.v1, qPrintable(context));
        QVERIFY2(ours["v2"].toBool() == theirs.v2, qPrintable(context));
        QVERIFY2(ours["v3"].toBool() == theirs.v3, qPrintable(context));
        // v4 is compared only when apksigner reports it or our JSON has a non-null v4, so an APK
        // with no v4 data on either side is skipped here.
        if (theirs.v4 || !ours["v4"].isNull())
            QVERIFY2(ours["v4"].toBool() == theirs.v4.value_or(false), qPrintable(context));
    } else {
        // A scheme apksigner's errors name did not verify for us either.
        for (const QString &scheme : theirs.failedSchemes)
            QVERIFY2(!ours[scheme].toBool(), qPrintable(scheme + ": " + context));
    }
    // Both name the same signer when it verifies; both have something to say when it does not.
    if (theirs.verifies) {
        QStringList shas;
        // Ours may list more signers than apksigner's first one; that first one only has to be
        // among ours.
        for (const QJsonValue &s : ours["signers"].toArray())
            shas << s.toObject()["sha256"].toString();
        QVERIFY2(!theirs.signers.isEmpty() && shas.contains(theirs.signers.constFirst().sha256), qPrintable(context));
        QVERIFY2(ours["errors"].toArray().isEmpty(), qPrintable(context));
    } else {
        QVERIFY2(!ours["errors"].toArray().isEmpty(), qPrintable(context));
    }
}

void TestSignatureVerifier::subjectIsData()
{
    // The subject holds line feeds and lines that look like apksigner's: still one signer,
    // one scheme, and one line in the text output.
    const QJsonObject s = signature(sig("evil-subject.apk"));
    QVERIFY(s["verifies"].toBool());
    QCOMPARE(s["v2"].toBool(), false);
    const QJsonArray signers = s["signers"].toArray();
    QCOMPARE(signers.size(), 1);
    const QString subject = signers.at(0).toObject()["subject"].toString();
    // The line feed must appear escaped as \0A, never as a raw newline in the subject.
    QVERIFY2(subject.contains("CN=Evil\\0ASigner #2") && !subject.contains('\n'), qPrintable(subject));
    const auto text = cli({"inspect", sig("evil-subject.apk")});
    QCOMPARE(text.exitCode, 0);
    // Exactly one signer line in the text output, and no forged Signer #2 line.
    QCOMPARE(text.out.count("\nsigner: "), 1);
    QVERIFY(!text.out.contains("\nSigner #2"));
    QVERIFY(text.out.contains("signature: verifies v1=true v2=false v3=false"));
}

void TestSignatureVerifier::rotationLineage()
{
    const QJsonObject s = signature(sig("rotated.apk"));
    QVERIFY(s["verifies"].toBool());
    // Fingerprints computed outside the verifier: openssl's DER output piped through sha256sum,
    // whose first 64 characters are the hex digest.
    const QString oldSha = QString::fromLatin1(TestSupport::sh(
        QString("openssl x509 -in '%1' -outform DER | sha256sum").arg(sig("keys/rsa2048.x509.pem"))).out.left(64));
    const QString newSha = QString::fromLatin1(TestSupport::sh(
        QString("openssl x509 -in '%1' -outform DER | sha256sum").arg(sig("keys/rotated-new.x509.pem"))).out.left(64));
    bool sawNew = false;
    // Only the signer with the new key is checked: it must sign with v3 and list its lineage
    // oldest first.
    for (const QJsonValue &v : s["signers"].toArray()) {
        const QJsonObject o = v.toObject();
        if (o["sha256"].toString() != newSha)
            continue;
        sawNew = true;
        QVERIFY(o["schemes"].toArray().contains(QJsonValue("v3")));
        const QJsonArray lineage = o["lineage"].toArray();
        QCOMPARE(lineage.size(), 2);
        QCOMPARE(lineage.at(0).toObject()["sha256"].toString(), oldSha);
        QCOMPARE(lineage.at(1).toObject()["sha256"].toString(), newSha);
    }
    // Fails if no signer carried the new certificate.
    QVERIFY(sawNew);
}

void TestSignatureVerifier::v1NotRequiredAboveNougat()
{
    // With a minimum SDK of 24, a present v1 signature is reported as not required and v1 reads
    // false, yet the APK still verifies.
    const QJsonObject s = signature(sig("rsa2048-all.apk"), {"--min-sdk", "24"});
    QCOMPARE(s["schemes"].toObject()["v1"].toString(), "present, not required for this SDK range");
    QCOMPARE(s["v1"].toBool(), false);
    QVERIFY(s["verifies"].toBool());
    QCOMPARE(signature(sig("rsa2048-all.apk"), {"--min-sdk", "18"})["schemes"].toObject()["v1"].toString(), "verified");
    // Below N nothing but v1 counts; v2 is "present, not required".
    const QJsonObject old = signature(sig("rsa2048-all.apk"), {"--min-sdk", "18", "--max-sdk", "23"});
    QCOMPARE(old["schemes"].toObject()["v2"].toString(), "present, not required for this SDK range");
    QVERIFY(old["verifies"].toBool());
}

void TestSignatureVerifier::strayBlocksAreIgnored()
{
    // 1,000 extra *.RSA members: read at most once each, never more than one at a time,
    // and the verdict stands.
    QVZipArchive zip;
    QVERIFY(zip.open(sig("many-rsa.apk")));
    QVERIFY(zip.entries().size() > 1000);
    // Minimum SDK 21, maximum the largest int, and no v4 file.
    const QVSignatureResult r = QVApkVerifier::verify(zip, QVApkVerifier::Options{21, 0x7fffffff, {}});
    QVERIFY(r.verified);
    // The stray members add no signer to the one real signature block.
    QCOMPARE(r.v1.signers.size(), 1);
}

void TestSignatureVerifier::merkleRootOfKnownData_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("one byte") << 1;
    QTest::newRow("one block") << 4096;
    // 4096 * 129 bytes hash to 129 digests, 4128 bytes, more than one block, so a second level is
    // needed.
    QTest::newRow("two levels") << 4096 * 129;
}

void TestSignatureVerifier::merkleRootOfKnownData()
{
    // fs-verity's tree built by hand with sha256sum on the same bytes.
    QFETCH(int, size);
    QByteArray data(size, '\0');
    // Without the i / 4096 term every block would be identical, because 4096 * 7 is a multiple of
    // 256.
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + i / 4096);
    auto sha = [](const QByteArray &b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256); };
    // One tree level: each 4096-byte block, the last one zero-padded, hashed to 32 bytes, the
    // hashes concatenated.
    auto level = [&](const QByteArray &in) {
        QByteArray out;
        for (qsizetype at = 0; at < in.size(); at += 4096) {
            QByteArray block = in.mid(at, 4096);
            block.append(QByteArray(4096 - block.size(), '\0'));
            out += sha(block);
        }
        return out;
    };
    QByteArray tree = level(data);
    // Levels repeat until the hashes fit one block, e.g. 129 blocks give 4128 bytes, then 2 blocks
    // give 64.
    while (tree.size() > 4096)
        tree = level(tree);
    // The top level is padded to a full block and its hash is the root; a one-byte input has a
    // single 32-byte level padded in the same way.
    tree.append(QByteArray(4096 - tree.size(), '\0'));
    QVMerkleTree merkle;
    // Fed in two pieces that do not fall on a block's edge.
    const qsizetype split = qMin<qsizetype>(5, data.size());
    merkle.add(data.constData(), split);
    merkle.add(data.constData() + split, data.size() - split);
    QCOMPARE(merkle.root().toHex(), sha(tree).toHex());
}

void TestSignatureVerifier::verifyWithApksignerAgrees()
{
    // Asked for a second opinion, apksigner runs and agrees; the verdict says who checked.
    const QJsonObject s = signature(sig("rsa2048-all.apk"), {"--verify-with", "apksigner"});
    // Both checkers are named, ours first.
    QCOMPARE(s["verifiedWith"].toString(), "apkdesk+apksigner");
    QVERIFY2(s["verifies"].toBool(), qPrintable(QJsonDocument(s).toJson()));
    const QJsonObject tampered = signature(sig("flip-entry.apk"), {"--verify-with", "apksigner"});
    QVERIFY(!tampered["verifies"].toBool());
    // A failing verdict must come from our own checks, not from a reported disagreement with
    // apksigner.
    for (const QJsonValue &e : tampered["errors"].toArray())
        QVERIFY2(!e.toString().startsWith("apksigner disagrees"), qPrintable(e.toString()));
    // Without the option, no JVM: the verdict is ours alone.
    QCOMPARE(signature(sig("rsa2048-all.apk"))["verifiedWith"].toString(), "apkdesk");
}


void TestSignatureVerifier::parallelDigestsKeepTheOrder()
{
    // Enough to inflate that the JAR digests run on several threads: the findings equal
    // those of a one-thread read (an archive on a device is never reopened), in order.
    const QVApkVerifier::Options options{21, 0x7fffffff, {}};
    for (const QString name : {"large-v1.apk", "large-v1-two-flipped.apk"}) {
        QVZipArchive byPath;
        QVERIFY(byPath.open(sig(name)));
        // An archive opened by path can be reopened, so its JAR digests can run on several
        // threads.
        QVERIFY(byPath.reopen());
        auto file = std::make_unique<QFile>(sig(name));
        QVERIFY(file->open(QIODevice::ReadOnly));
        QVZipArchive byDevice;
        QVERIFY(byDevice.open(std::move(file)));
        // One opened from a device cannot, so the same verification runs on one thread.
        QVERIFY(!byDevice.reopen());
        const QVSignatureResult parallel = QVApkVerifier::verify(byPath, options);
        const QVSignatureResult serial = QVApkVerifier::verify(byDevice, options);
        QStringList a, b;
        for (const QVSignatureIssue &i : parallel.v1.errors)
            a << i.text();
        for (const QVSignatureIssue &i : serial.v1.errors)
            b << i.text();
        // The error texts must match in count and in order.
        QCOMPARE(a, b);
        QCOMPARE(parallel.verified, serial.verified);
        if (name.contains(u"flipped")) {
            QVERIFY(!parallel.verified);
            QCOMPARE(a.size(), 2);
            // The two flipped members are reported in member order, blob01 before blob47,
            // whichever thread finished first.
            QVERIFY2(a.at(0).contains(u"blob01") && a.at(1).contains(u"blob47"), qPrintable(a.join(u'\n')));
        } else {
            QVERIFY2(parallel.verified, qPrintable(a.join(u'\n')));
        }
    }
}

void TestSignatureVerifier::jarAlgorithmsFollowTheSdkRange_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QString>("minSdk");
    QTest::newRow("RSA, SHA-256, from 14") << "minsdk24.apk" << "14";
    QTest::newRow("RSA, SHA-256, from 18") << "minsdk24.apk" << "18";
    QTest::newRow("ECDSA, from 9") << "ec256-v1-only.apk" << "9";
    QTest::newRow("DSA with SHA-256, from 14") << "dsa2048-v1-only.apk" << "14";
    QTest::newRow("DSA with SHA-256, from 21") << "dsa2048-v1-only.apk" << "21";
}

void TestSignatureVerifier::jarAlgorithmsFollowTheSdkRange()
{
    // Older platforms verify fewer algorithm pairs in a JAR signature: apksigner's error,
    // word for word, or no error from either.
    QFETCH(QString, apk);
    QFETCH(QString, minSdk);
    QProcess apksigner;
    apksigner.setProcessChannelMode(QProcess::MergedChannels);
    apksigner.start(TestSupport::resourcesDir() + "/apksigner", {"verify", "--min-sdk-version", minSdk, sig(apk)});
    QVERIFY(apksigner.waitForFinished(300000));
    QString theirs;
    // Keeps the last apksigner line of the form ERROR: JAR signer <name>: ... not supported on API
    // Level ...; searching for ': ' from index 18, the prefix's length, skips past the signer name
    // so that only the message remains.
    for (const QString &line : QString::fromUtf8(apksigner.readAll()).split(u'\n'))
        if (line.startsWith(u"ERROR: JAR signer ") && line.contains(u"not supported on API Level"))
            theirs = line.mid(line.indexOf(u": ", 18) + 2);
    const QJsonObject ours = signature(sig(apk), {"--min-sdk", minSdk});
    QString mine;
    // Our matching error is cut after its first ': ' to leave the same message.
    for (const QJsonValue &e : ours["errors"].toArray())
        if (e.toString().contains(u"not supported on API Level"))
            mine = e.toString().mid(e.toString().indexOf(u": ") + 2);
    // Two empty strings also match: neither side named an unsupported algorithm.
    QCOMPARE(mine, theirs);
    // Ours verifies exactly when apksigner printed no such error.
    QCOMPARE(ours["verifies"].toBool(), theirs.isEmpty());
}

void TestSignatureVerifier::localHeadersAgainstTheDirectory_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QString>("differs");
    QTest::newRow("name, v1") << "lfh-name.apk" << "name differs";
    QTest::newRow("stored CRC, v1") << "lfh-stored-crc.apk" << "CRC-32 differs";
    QTest::newRow("stored compressed size, v1") << "lfh-stored-compressed-size.apk" << "compressed size differs";
    QTest::newRow("stored size, v1") << "lfh-stored-size.apk" << "uncompressed size differs";
    QTest::newRow("data descriptor flag, v1") << "lfh-descriptor-flag.apk" << "data descriptor presence differs";
    QTest::newRow("name, v1 to v3") << "lfh-name-all.apk" << "name differs";
    QTest::newRow("stored CRC, v1 to v3") << "lfh-stored-crc-all.apk" << "CRC-32 differs";
}

// A member whose local header disagrees with its directory entry makes the APK malformed
// for the platform, whichever scheme signs it.
void TestSignatureVerifier::localHeadersAgainstTheDirectory()
{
    QFETCH(QString, apk);
    QFETCH(QString, differs);
    const QVSignatureResult r = QVApkVerifier::verify(sig(apk), QVApkVerifier::Options{21, 0x7fffffff, {}});
    QVERIFY(!r.verified);
    QStringList said;
    bool found = false;
    for (const QVSignatureIssue &i : r.allErrors()) {
        said << i.text();
        // Only a MalformedZipEntry issue whose second parameter names the differing field counts.
        found = found || (i.kind == QVSignatureIssue::MalformedZipEntry && i.param2.contains(differs));
    }
    QVERIFY2(found, qPrintable(said.join(u'\n')));
    // The untouched APKs they come from verify.
    QVERIFY(QVApkVerifier::verify(sig(apk.contains(u"-all") ? "rsa2048-all.apk" : "v1-only.apk"),
                                  QVApkVerifier::Options{21, 0x7fffffff, {}})
                .verified);
}

void TestSignatureVerifier::strippedV3Fails_data()
{
    QTest::addColumn<int>("minSdk");
    QTest::addColumn<int>("maxSdk");
    QTest::addColumn<bool>("verifies");
    QTest::newRow("all levels") << 24 << 0x7fffffff << false;
    QTest::newRow("from P") << 28 << 33 << false;
    QTest::newRow("before P, which never reads v3") << 24 << 27 << true;
}

// v2 by the old key, v3 by the rotated one: with the v3 block cut out, the v2 signer's
// stripping protection names the missing scheme, and the rotation does not silently vanish.
void TestSignatureVerifier::strippedV3Fails()
{
    QFETCH(int, minSdk);
    QFETCH(int, maxSdk);
    QFETCH(bool, verifies);
    // The intact rotated APK must verify over the same range, so a failure below comes from the
    // missing block alone.
    QVERIFY(QVApkVerifier::verify(sig("rotated-v2v3.apk"), QVApkVerifier::Options{minSdk, maxSdk, {}}).verified);
    const QVSignatureResult r = QVApkVerifier::verify(sig("rotated-v3-stripped.apk"), QVApkVerifier::Options{minSdk, maxSdk, {}});
    QCOMPARE(r.verified, verifies);
    // V2StrippedV3 is reported exactly when the row expects failure; over 24 to 27 the v2 signer's
    // protection is not applied.
    QCOMPARE(r.v2.errors.contains(QVSignatureIssue{QVSignatureIssue::V2StrippedV3, {}, {}}), !verifies);
    if (!verifies)
        QVERIFY(r.v2.errors.constFirst().text().startsWith(u"v3 signature stripped"));
}

void TestSignatureVerifier::compressionMethodsAsThePlatformReadsThem_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<bool>("verifies");
    QTest::newRow("method 21, deflated data") << "method-21.apk" << true;
    QTest::newRow("method 21 in the directory only") << "method-21-directory.apk" << true;
    QTest::newRow("stored in the local header only") << "method-stored-in-local-header.apk" << true;
}

// Any method but STORED is DEFLATED, and the directory's method is the one that counts.
void TestSignatureVerifier::compressionMethodsAsThePlatformReadsThem()
{
    QFETCH(QString, apk);
    QFETCH(bool, verifies);
    const QVSignatureResult r = QVApkVerifier::verify(sig(apk), QVApkVerifier::Options{21, 0x7fffffff, {}});
    QStringList said;
    for (const QVSignatureIssue &i : r.allErrors())
        said << i.text();
    QVERIFY2(r.verified == verifies, qPrintable(said.join(u'\n')));
}

void TestSignatureVerifier::jarRules_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<int>("kind"); // the issue expected; -1: verifies
    QTest::addColumn<QString>("about");
    using I = QVSignatureIssue;
    QTest::newRow("signed again, nothing broken") << "jar-resigned.apk" << -1 << "";
    QTest::newRow("Name with a trailing space") << "jar-name-trailing-space.apk" << int(I::EntryNotInManifest)
                                                << "AndroidManifest.xml";
    QTest::newRow("Name without the space") << "jar-name-without-space.apk" << int(I::UnnamedManifestSection) << "";
    QTest::newRow("two sections for one name") << "jar-duplicate-section.apk" << int(I::DuplicateManifestSection)
                                                << "AndroidManifest.xml";
    QTest::newRow("a stray character in a digest") << "jar-digest-stray-character.apk" << int(I::EntryDigestMismatch)
                                                    << "AndroidManifest.xml";
    QTest::newRow("whole-manifest digest, no section for an entry")
        << "jar-sf-whole-manifest-only.apk" << int(I::EntryNotSigned) << "AndroidManifest.xml";
}

// The JAR rules as the platform and apksig apply them, each broken alone in a signature
// that is otherwise whole.
void TestSignatureVerifier::jarRules()
{
    QFETCH(QString, apk);
    QFETCH(int, kind);
    QFETCH(QString, about);
    const QVSignatureResult r = QVApkVerifier::verify(sig(apk), QVApkVerifier::Options{21, 0x7fffffff, {}});
    QStringList said;
    bool found = false;
    for (const QVSignatureIssue &i : r.allErrors()) {
        said << i.text();
        // An empty about is contained in any parameter, so only the kind is checked for such rows.
        found = found || (i.kind == kind && (i.param.contains(about) || i.param2.contains(about)));
    }
    // kind -1 means the row expects a clean verify.
    QVERIFY2(r.verified == (kind < 0), qPrintable(said.join(u'\n')));
    QVERIFY2(kind < 0 || found, qPrintable(said.join(u'\n')));
}

void TestSignatureVerifier::minimumSchemeForTheManifest_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<int>("maxSdk");
    QTest::addColumn<int>("kind"); // the issue expected; -1: verifies
    using I = QVSignatureIssue;
    // Target 30 with v1 only fails over all levels, but verifies once the range ends at 29.
    QTest::newRow("target 30, v1 only") << "target30-v1-only.apk" << 0x7fffffff << int(I::MinSchemeForTargetSdk);
    QTest::newRow("target 30, v1 only, up to 29") << "target30-v1-only.apk" << 29 << -1;
    QTest::newRow("target 30, v1 and v2") << "target30-v1-v2.apk" << 0x7fffffff << -1;
    // The sandbox row likewise verifies once the range ends at 25.
    QTest::newRow("sandbox 2, v1 only") << "sandbox2-v1-only.apk" << 0x7fffffff << int(I::NoSchemeForTargetSandbox);
    QTest::newRow("sandbox 2, v1 only, up to 25") << "sandbox2-v1-only.apk" << 25 << -1;
    QTest::newRow("sandbox 2, v1 and v2") << "sandbox2-v1-v2.apk" << 0x7fffffff << -1;
}

// An app targeting Android 11 or later, or a sandbox version of 2, does not install with a
// JAR signature alone.
void TestSignatureVerifier::minimumSchemeForTheManifest()
{
    QFETCH(QString, apk);
    QFETCH(int, maxSdk);
    QFETCH(int, kind);
    // Minimum SDK 21 in every row; only the maximum varies.
    const QVSignatureResult r = QVApkVerifier::verify(sig(apk), QVApkVerifier::Options{21, maxSdk, {}});
    QStringList said;
    bool found = false;
    for (const QVSignatureIssue &i : r.allErrors()) {
        said << i.text();
        found = found || i.kind == kind;
    }
    QVERIFY2(r.verified == (kind < 0), qPrintable(said.join(u'\n')));
    QVERIFY2(kind < 0 || found, qPrintable(said.join(u'\n')));
}

namespace {

// Removes and frees the first signed attribute with this NID; an attribute that is absent is left
// alone.
void dropAttribute(PKCS7_SIGNER_INFO *info, int nid)
{
    const int at = X509at_get_attr_by_NID(info->auth_attr, nid, -1);
    if (at >= 0)
        X509_ATTRIBUTE_free(X509at_delete_attr(info->auth_attr, at));
}

} // namespace

void TestSignatureVerifier::pkcs7SignedAttributes_data()
{
    // 0 leaves the attributes as they are, 1 drops the content type, 2 swaps in a different
    // content type, 3 adds a second message digest.
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("problem"); // empty: verifies
    QTest::newRow("content type data, one digest") << 0 << "";
    QTest::newRow("no content type") << 1 << "without a content type";
    QTest::newRow("content type other than data") << 2 << "content type other than data";
    QTest::newRow("two message digests") << 3 << "several signed message digests";
}

// A JAR SignerInfo's signed attributes as Android 7.0 and later check them: a content type
// that says data, exactly one message digest. apksigner gives the same verdict.
void TestSignatureVerifier::pkcs7SignedAttributes()
{
    QFETCH(int, change);
    QFETCH(QString, problem);
    QVZipArchive source;
    QVERIFY(source.open(sig("v1-only.apk")));
    QString blockName, sfName;
    // The last .RSA and .SF members under META-INF/ are the ones used.
    for (const QVZipArchive::Entry &e : source.entries()) {
        if (e.name.startsWith(u"META-INF/") && e.name.endsWith(u".RSA"))
            blockName = e.name;
        if (e.name.startsWith(u"META-INF/") && e.name.endsWith(u".SF"))
            sfName = e.name;
    }
    // Reads at most 1 MiB of the signature file; empty means it could not be read.
    const QByteArray sf = source.read(*source.find(sfName), 1 << 20);
    QVERIFY(!sf.isEmpty());
    // change selects the single edit the callback makes to the SignerInfo.
    const QByteArray block = TestSupport::signDetached(sf, PKCS7_NOSMIMECAP, [change](PKCS7_SIGNER_INFO *info) {
        if (change == 1) {
            dropAttribute(info, NID_pkcs9_contentType);
        } else if (change == 2) {
            dropAttribute(info, NID_pkcs9_contentType);
            // The data content type is removed and one naming the PKCS #7 signed-data type added
            // in its place.
            PKCS7_add_signed_attribute(info, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_signed));
        } else if (change == 3) {
            ASN1_OCTET_STRING *digest = ASN1_OCTET_STRING_new();
            // 32 placeholder bytes for the second digest; only the count of digests matters, not
            // their value.
            ASN1_OCTET_STRING_set(digest, reinterpret_cast<const unsigned char *>("0123456789abcdef0123456789abcdef"), 32);
            // Pushed straight onto the list: libcrypto's own helpers refuse a duplicate.
            sk_X509_ATTRIBUTE_push(info->auth_attr,
                                   X509_ATTRIBUTE_create(NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest));
        }
    });
    QVERIFY(!block.isEmpty());
    QTemporaryDir dir;
    const QString apk = dir.filePath("attributes.apk");
    ZipWriting::ZipWriter w(apk);
    w.addAll(sig("v1-only.apk"), blockName);
    // The copy of v1-only.apk gets its signature block member from the new bytes.
    w.add(blockName, ZipWriting::bytesOf(block));
    QVERIFY(w.finish());

    const QVSignatureResult r = QVApkVerifier::verify(apk, QVApkVerifier::Options{21, 0x7fffffff, {}});
    QStringList said;
    for (const QVSignatureIssue &i : r.allErrors())
        said << i.text();
    QVERIFY2(r.verified == problem.isEmpty(), qPrintable(said.join(u'\n')));
    if (!problem.isEmpty())
        QVERIFY2(said.join(u'\n').contains(problem) && said.join(u'\n').contains(u"24+"), qPrintable(said.join(u'\n')));
    // Before Android 7.0 the attributes were not looked at.
    QVERIFY(QVApkVerifier::verify(apk, QVApkVerifier::Options{21, 23, {}}).verified);

    QProcess apksigner;
    apksigner.setProcessChannelMode(QProcess::MergedChannels);
    apksigner.start(TestSupport::resourcesDir() + "/apksigner", {"verify", "--min-sdk-version", "21", apk});
    QVERIFY(apksigner.waitForFinished(300000));
    // apksigner must agree: exit code 0 exactly for the unchanged row.
    QVERIFY2((apksigner.exitCode() == 0) == problem.isEmpty(), apksigner.readAll().constData());
}

// A flipped byte in the .idsig's hash tree: v4 does not verify (the platform streams the
// APK's blocks against that tree), the APK's own signatures still do, as apksigner says.
void TestSignatureVerifier::v4TreeAgainstTheContent()
{
    const QString apk = sig("idsig-flip-tree.apk");
    // The .idsig beside the APK is passed as the v4 file.
    const QVSignatureResult r = QVApkVerifier::verify(apk, QVApkVerifier::Options{21, 0x7fffffff, apk + ".idsig"});
    QCOMPARE(r.v4.state, QVSchemeResult::Failed);
    // A tree mismatch fails v4 as a warning, not an error, so the overall verdict still verifies.
    QVERIFY(r.v4.warnings.contains(QVSignatureIssue{QVSignatureIssue::V4TreeMismatch, {}, {}}));
    QVERIFY(r.verified);
    const QString intact = sig("rsa2048-all.apk");
    // The untouched APK with its own .idsig verifies v4, so the failure above comes from the
    // flipped tree byte.
    QCOMPARE(QVApkVerifier::verify(intact, QVApkVerifier::Options{21, 0x7fffffff, intact + ".idsig"}).v4.state,
             QVSchemeResult::Verified);
}

namespace {

// Little-endian 32-bit encoding, e.g. 0x0103 becomes the bytes 03 01 00 00.
QByteArray le32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
    return b;
}
// Puts the length in front as le32, the framing every nested field uses here; e.g. 3 bytes get 03
// 00 00 00 before them.
QByteArray prefixed(const QByteArray &b)
{
    return le32(quint32(b.size())) + b;
}

// One v3 or v3.1 signer of the fixtures' RSA key (RSA PKCS #1 with SHA-256) for
// [minSdk, maxSdk], signing `digest` (CHUNKED_SHA256) with these attributes (id, value).
QByteArray v3Signer(const QByteArray &digest, quint32 minSdk, quint32 maxSdk,
                    const QList<QPair<quint32, QByteArray>> &attributes, const QByteArray &certificateDer = {})
{
    const QString keys = TestSupport::fixture(QStringLiteral("signatures/keys/"));
    QFile keyFile(keys + "rsa2048.pk8"), certFile(keys + "rsa2048.x509.pem");
    // An unreadable key or certificate makes the signer empty, which callers assert against.
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        return {};
    const QByteArray keyDer = keyFile.readAll(), certPem = certFile.readAll();
    const auto *p = reinterpret_cast<const unsigned char *>(keyDer.constData());
    // d2i_AutoPrivateKey detects the key type from the DER; the unique_ptr deleters free the
    // OpenSSL objects on every return path.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_AutoPrivateKey(nullptr, &p, keyDer.size()), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(certPem.constData(), int(certPem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!key || !cert)
        return {};
    // DER-encodes an OpenSSL object with the given i2d function; a negative size from a failed
    // encoding becomes an empty array.
    auto der = [](auto encode, auto *object) {
        unsigned char *out = nullptr;
        const int size = encode(object, &out);
        QByteArray bytes(reinterpret_cast<const char *>(out), qMax(size, 0));
        OPENSSL_free(out);
        return bytes;
    };
    // A given certificateDer replaces the fixture's certificate while the key stays the fixture's,
    // which rsaNegativeModulus relies on.
    const QByteArray certificate = certificateDer.isEmpty() ? der(i2d_X509, cert.get()) : certificateDer;
    const QByteArray publicKey = der(i2d_PUBKEY, key.get());
    QByteArray attributeBytes;
    // Each attribute is framed as its length, then its le32 id, then its raw value.
    for (const auto &[id, value] : attributes)
        attributeBytes += prefixed(le32(id) + value);
    // Signed data: a digest list with one entry tagging the digest with 0x0103, a certificate list
    // with one certificate, the SDK range, then the attributes.
    const QByteArray signedData = prefixed(prefixed(le32(0x0103) + prefixed(digest))) + prefixed(prefixed(certificate))
        + le32(minSdk) + le32(maxSdk) + prefixed(attributeBytes);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t size = 0;
    // The first EVP_DigestSign call, with a null buffer, only reports the largest possible
    // signature size.
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char *>(signedData.constData()),
                          size_t(signedData.size()))
            != 1)
        return {};
    QByteArray signature(qsizetype(size), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(signedData.constData()), size_t(signedData.size()))
        != 1)
        return {};
    // The second call sets size to the actual signature length, so the buffer is trimmed to it.
    signature.resize(qsizetype(size));
    // The SDK range appears both inside and outside the signed data, and the signature list uses
    // the same 0x0103 tag; the outer prefixed makes one self-contained signer, so signers can
    // simply be concatenated into a list.
    return prefixed(prefixed(signedData) + le32(minSdk) + le32(maxSdk) + prefixed(prefixed(le32(0x0103) + prefixed(signature)))
                    + prefixed(publicKey));
}

// The CHUNKED_SHA256 digest of the unsigned hello fixture with a signing block put before
// its directory.
QByteArray helloDigest()
{
    // The digest is taken with the block placed at hello.apk's central directory, where
    // helloSignedWith inserts it, so the signed digest matches the built APK.
    auto archive = std::make_unique<QFile>(TestSupport::fixture("hello.apk"));
    if (!archive->open(QIODevice::ReadOnly))
        return {};
    QVZipArchive zip;
    if (!zip.open(std::move(archive)))
        return {};
    return QVSigningBlock::contentDigests(zip, zip.centralDirectoryOffset(), {QVSigningBlock::ChunkedSha256})
        .value(QVSigningBlock::ChunkedSha256);
}

// The hello fixture with a signing block of these v3 and v3.1 signer lists, written to path.
QString helloSignedWith(const QString &path, const QByteArray &v3, const QByteArray &v31)
{
    QFile source(TestSupport::fixture("hello.apk"));
    if (!source.open(QIODevice::ReadOnly))
        return {};
    const QByteArray original = source.readAll();
    // The last end-of-central-directory signature; the four bytes from offset 16 after it hold the
    // directory offset, little-endian.
    const qsizetype eocd = original.lastIndexOf(QByteArray("PK\x05\x06", 4));
    const quint32 cd = quint32(uchar(original[eocd + 16])) | quint32(uchar(original[eocd + 17])) << 8
        | quint32(uchar(original[eocd + 18])) << 16 | quint32(uchar(original[eocd + 19])) << 24;
    QByteArray pairs;
    // Each ID-value pair has an 8-byte length whose high four bytes are zero, then the le32 id,
    // then the value; prefixing the value frames the concatenated signers as one list.
    auto pair = [&pairs](quint32 id, const QByteArray &value) {
        const QByteArray body = le32(id) + prefixed(value);
        pairs += le32(quint32(body.size())) + le32(0) + body; // 64-bit length
    };
    if (!v3.isEmpty())
        pair(QVSigningBlock::kV3Id, v3);
    if (!v31.isEmpty())
        pair(QVSigningBlock::kV31Id, v31);
    // The size counts the pairs plus the trailing 8-byte size and the 16-byte magic, not the
    // leading size: e.g. 1000 bytes of pairs give 1024, and the whole block is 1032 bytes.
    const quint64 blockSize = quint64(pairs.size()) + 24;
    const QByteArray size = le32(quint32(blockSize)) + le32(quint32(blockSize >> 32));
    const QByteArray block = size + pairs + size + "APK Sig Block 42";
    // The block goes right before the central directory, which moves forward by the block's
    // length.
    QByteArray apk = original.left(cd) + block + original.mid(cd);
    // The EOCD has moved by block.size() too, so its directory offset is patched at the shifted
    // position to cd plus the block length.
    apk.replace(eocd + block.size() + 16, 4, le32(cd + quint32(block.size())));
    QFile out(path);
    // A failed open or a short write returns an empty path.
    if (!out.open(QIODevice::WriteOnly) || out.write(apk) != apk.size())
        return {};
    return path;
}

// The fixtures' RSA certificate with its modulus encoded as a negative number: the leading
// zero byte taken out and every length around it one less (its own signature is then
// wrong, which no APK verifier looks at).
QByteArray negativeModulusCertificate()
{
    QFile pem(TestSupport::fixture("signatures/keys/rsa2048.x509.pem"));
    if (!pem.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = pem.readAll();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.constData(), int(text.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    unsigned char *out = nullptr;
    // Without a certificate the length is 0 and der stays empty, so the searches below fail and an
    // empty array is returned.
    const int length = cert ? i2d_X509(cert.get(), &out) : 0;
    QByteArray der(reinterpret_cast<const char *>(out), qMax(length, 0));
    OPENSSL_free(out);
    // Both byte patterns, the key and the spki named here, must be found before anything is
    // edited.
    const qsizetype key = der.indexOf(QByteArray::fromHex("3082010a0282010100"));
    const qsizetype spki = der.indexOf(QByteArray::fromHex("30820122300d06092a864886f70d0101010500"));
    if (key < 0 || spki < 0)
        return {};
    // Lowers a two-byte big-endian length by one, e.g. 01 0a becomes 01 09.
    auto shorten = [&der](qsizetype lengthAt) {
        const int v = (uchar(der[lengthAt]) << 8 | uchar(der[lengthAt + 1])) - 1;
        der[lengthAt] = char(v >> 8);
        der[lengthAt + 1] = char(v & 0xff);
    };
    // Each of these lengths encloses the removed byte, so each drops by one, from the
    // certificate's outermost length in to the key's own.
    for (qsizetype at : {qsizetype(2), qsizetype(6), spki + 2, spki + 21, key + 2, key + 6})
        shorten(at);
    // The pattern's last byte, the modulus's leading zero, is removed.
    der.remove(key + 8, 1);
    return der;
}

} // namespace

void TestSignatureVerifier::v31Rotation_data()
{
    // Each signer: "3:MIN-MAX[:rotation-min-SDK attribute]" or "31:MIN-MAX[:dev]".
    QTest::addColumn<QStringList>("signers");
    QTest::addColumn<int>("kind"); // the error expected; -1: verifies
    using I = QVSignatureIssue;
    const QString top = QString::number(0x7fffffff);
    // v3.0 covers 28 to 32 and announces 33, and v3.1 starts at 33: a matched rotation.
    QTest::newRow("v3.1 from 33, announced") << QStringList{"3:28-32:33", "31:33-" + top} << -1;
    QTest::newRow("v3.1 for SDK 10000, announced") << QStringList{"3:28-9999:10000", "31:10000-" + top} << -1;
    // A development-release v3.1 signer may start at the level where v3.0 ends.
    QTest::newRow("v3.1 for a development release") << QStringList{"3:28-33:33", "31:33-" + top + ":dev"} << -1;
    // Without the announcement the APK still verifies; the warning it draws is checked at the end
    // of v31Rotation.
    QTest::newRow("v3.1 not announced: a warning") << QStringList{"3:28-32", "31:33-" + top} << -1;
    QTest::newRow("v3.1 block removed") << QStringList{"3:28-" + top + ":33"} << int(I::V31BlockMissing);
    // Announces 34 while the v3.1 signer starts at 33.
    QTest::newRow("v3.1 announced for another level") << QStringList{"3:28-32:34", "31:33-" + top}
                                                       << int(I::V31RotationMinSdkMismatch);
    QTest::newRow("v3.1 without v3.0") << QStringList{"31:28-" + top} << int(I::V31WithoutV3);
}

// v3.1 rotation as Android T and later read it, on APKs signed here: v3.1's signers need
// cover only the newest level, v3.0 the ones before the rotation, and the v3.0 signer's
// rotation-min-SDK attribute protects the v3.1 block from removal.
void TestSignatureVerifier::v31Rotation()
{
    QFETCH(QStringList, signers);
    QFETCH(int, kind);
    QTemporaryDir dir;
    QString apk;
    QByteArray v3, v31;
    // One digest serves every signer, because each row signs the same unsigned hello.apk.
    const QByteArray digest = helloDigest();
    QVERIFY(!digest.isEmpty());
    for (const QString &s : std::as_const(signers)) {
        // e.g. 3:28-32:33 splits into scheme 3, the range 28 to 32 and a rotation-min-SDK of 33.
        const QStringList parts = s.split(u':');
        const QStringList range = parts.at(1).split(u'-');
        QList<QPair<quint32, QByteArray>> attributes;
        // dev adds an attribute with an empty value; a number adds the rotation-min-SDK attribute
        // holding that number as le32.
        if (parts.size() > 2 && parts.at(2) == u"dev")
            attributes.append({0xc2a6b3ba, QByteArray()});
        else if (parts.size() > 2)
            attributes.append({0x559f8b02, le32(parts.at(2).toUInt())});
        // The signer joins the v3 list for scheme 3 and the v3.1 list otherwise.
        const QByteArray signer = v3Signer(digest, range.at(0).toUInt(), range.at(1).toUInt(), attributes);
        QVERIFY(!signer.isEmpty());
        (parts.at(0) == u"3" ? v3 : v31) += signer;
    }
    apk = helloSignedWith(dir.filePath("v31.apk"), v3, v31);
    QVERIFY(!apk.isEmpty());
    // Minimum SDK 28, the first level that reads v3.
    const QVSignatureResult r = QVApkVerifier::verify(apk, QVApkVerifier::Options{28, 0x7fffffff, {}});
    QStringList said;
    bool found = false;
    for (const QVSignatureIssue &i : r.allErrors()) {
        said << i.text();
        found = found || i.kind == kind;
    }
    QVERIFY2(r.verified == (kind < 0), qPrintable(said.join(u'\n')));
    QVERIFY2(kind < 0 || found, qPrintable(said.join(u'\n')));
    // Only this row checks a warning, one that names 33 as the level missing its announcement.
    if (QTest::currentDataTag() == QByteArray("v3.1 not announced: a warning"))
        QVERIFY(r.allWarnings().contains(QVSignatureIssue{QVSignatureIssue::V31RotationMinSdkAttrMissing, "33", {}}));
}

void TestSignatureVerifier::verityChunkedDigests_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<int>("minSdk");
    QTest::addColumn<bool>("verifies");
    QTest::addColumn<int>("lineage");
    QTest::newRow("one signer") << "verity.apk" << 21 << true << 0;
    QTest::newRow("a lineage of three") << "verity-rotated3.apk" << 21 << true << 3;
    QTest::newRow("a lineage of three, from P") << "verity-rotated3.apk" << 28 << true << 3;
    QTest::newRow("a flipped byte") << "verity-flip-entry.apk" << 21 << false << 0;
}

// The verity digest as the platform builds it (4 KB blocks of the APK without its signing
// block, salted, the directory offset rewritten): the signers claim it, it is computed
// equal, and a changed byte changes it.
void TestSignatureVerifier::verityChunkedDigests()
{
    QFETCH(QString, apk);
    QFETCH(int, minSdk);
    QFETCH(bool, verifies);
    QFETCH(int, lineage);
    QVZipArchive zip;
    QVERIFY(zip.open(sig(apk)));
    QVSigningBlock block;
    QCOMPARE(block.read(zip), QVSigningBlock::Found::Block);
    QList<QVSignatureIssue> errors;
    // The v2 block's signers are parsed directly, over SDK 24 upward, to get the digest they
    // claim.
    const auto signers = QVSigningBlock::parseScheme(*block.value(QVSigningBlock::kV2Id), false, errors, 24, 0x7fffffff);
    QVERIFY(!signers.isEmpty() && signers.constFirst().digests.contains(QVSigningBlock::VerityChunkedSha256));
    // Recomputed with the signing block's offset as the end of the content, so the block itself is
    // left out of the digest.
    const QByteArray computed = QVSigningBlock::contentDigests(zip, block.offset(), {QVSigningBlock::VerityChunkedSha256})
                                    .value(QVSigningBlock::VerityChunkedSha256);
    // Claimed and computed digests are equal exactly on the rows expected to verify.
    QCOMPARE(computed == signers.constFirst().digests.value(QVSigningBlock::VerityChunkedSha256), verifies);

    const QVSignatureResult r = QVApkVerifier::verify(zip, QVApkVerifier::Options{minSdk, 0x7fffffff, {}});
    QStringList said;
    for (const QVSignatureIssue &i : r.allErrors())
        said << i.text();
    QVERIFY2(r.verified == verifies, qPrintable(said.join(u'\n')));
    if (verifies) {
        QVERIFY(r.v3.verified());
        // The last effective signer's lineage length, 0 for an APK without rotation.
        QCOMPARE(r.effectiveSigners().constLast().lineage.size(), lineage);
    } else {
        QVERIFY2(said.join(u'\n').contains(u"VERITY_CHUNKED_SHA256 digest mismatch"), qPrintable(said.join(u'\n')));
    }
}

void TestSignatureVerifier::crcMismatchIsAWarning_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QString>("member");
    // An empty member name is contained in any issue parameter, so that row checks the kind only.
    QTest::newRow("stored member") << "crc-mismatch-stored.apk" << "";
    QTest::newRow("deflated member") << "crc-mismatch-deflated.apk" << "classes.dex";
}

// A member whose CRC (the same in both headers) does not match its data: the JAR digest
// decides, as on Android and in apksigner, and a warning says so.
void TestSignatureVerifier::crcMismatchIsAWarning()
{
    QFETCH(QString, apk);
    QFETCH(QString, member);
    const QVSignatureResult r = QVApkVerifier::verify(sig(apk), QVApkVerifier::Options{21, 0x7fffffff, {}});
    QStringList said;
    for (const QVSignatureIssue &i : r.allErrors())
        said << i.text();
    QVERIFY2(r.verified, qPrintable(said.join(u'\n')));
    bool warned = false;
    for (const QVSignatureIssue &i : r.allWarnings())
        warned = warned || (i.kind == QVSignatureIssue::CrcMismatch && i.param.contains(member));
    QVERIFY(warned);
}

// A certificate whose RSA modulus is encoded as a negative number, as some old tools wrote
// it: Android's crypto provider reads it, so the signatures verify, with a warning.
void TestSignatureVerifier::rsaNegativeModulus()
{
    const QByteArray negative = negativeModulusCertificate();
    QVERIFY(!negative.isEmpty());
    // The certificate reader must accept the edited DER and flag its modulus as negative.
    const QVCertificateInfo info = QVCertificateInfo::fromDer(negative);
    QVERIFY(info.isValid() && info.negativeModulus);
    QTemporaryDir dir;

    // v3: the signer record's key is the positive one, the certificate the negative one.
    const QByteArray signer = v3Signer(helloDigest(), 28, 0x7fffffff, {}, negative);
    const QString v3 = helloSignedWith(dir.filePath("v3.apk"), signer, {});
    QVERIFY(!v3.isEmpty());
    const QVSignatureResult r3 = QVApkVerifier::verify(v3, QVApkVerifier::Options{28, 0x7fffffff, {}});
    QStringList said;
    for (const QVSignatureIssue &i : r3.allErrors())
        said << i.text();
    QVERIFY2(r3.verified, qPrintable(said.join(u'\n')));
    // The warning is keyed by the certificate's SHA-256, the same value the signer then reports.
    QVERIFY(r3.allWarnings().contains(QVSignatureIssue{QVSignatureIssue::RsaNegativeModulus, info.sha256, {}}));
    QCOMPARE(r3.v3.signers.constFirst().certificate()->sha256, info.sha256);

    // v1: the JAR signature block carries the negative certificate.
    QVZipArchive source;
    QVERIFY(source.open(sig("v1-only.apk")));
    QString blockName, sfName;
    for (const QVZipArchive::Entry &e : source.entries()) {
        if (e.name.startsWith(u"META-INF/") && e.name.endsWith(u".RSA"))
            blockName = e.name;
        if (e.name.startsWith(u"META-INF/") && e.name.endsWith(u".SF"))
            sfName = e.name;
    }
    // A fresh detached signature over the .SF without signed attributes.
    const QByteArray block = TestSupport::signDetached(source.read(*source.find(sfName), 1 << 20), PKCS7_NOATTR);
    // The certificate's bytes swapped in place, the four lengths around them one less.
    QFile pem(TestSupport::fixture("signatures/keys/rsa2048.x509.pem"));
    QVERIFY(pem.open(QIODevice::ReadOnly));
    const QByteArray pemText = pem.readAll();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pemText.constData(), int(pemText.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    unsigned char *out = nullptr;
    const int certSize = i2d_X509(cert.get(), &out);
    const QByteArray positive(reinterpret_cast<const char *>(out), qMax(certSize, 0));
    OPENSSL_free(out);
    QByteArray swapped = block;
    // The positive certificate is found as raw DER inside the block; the check confirms a wrapper
    // with a two-byte length just before it, and that the block itself opens with one.
    const qsizetype at = swapped.indexOf(positive);
    QVERIFY(at > 4 && swapped.startsWith("\x30\x82") && swapped.mid(at - 4, 2) == "\xa0\x82");
    // The negative certificate is one byte shorter, so each length enclosing it must drop by one.
    swapped.replace(at, positive.size(), negative);
    // The lengths at 2, 17 and 21 and the wrapper's at at - 2 enclose the certificate; each is
    // decremented as shorten does it.
    for (qsizetype length : {qsizetype(2), qsizetype(17), qsizetype(21), at - 2}) {
        const int v = (uchar(swapped[length]) << 8 | uchar(swapped[length + 1])) - 1;
        swapped[length] = char(v >> 8);
        swapped[length + 1] = char(v & 0xff);
    }
    const auto *check = reinterpret_cast<const unsigned char *>(swapped.constData());
    // Parsing the edited block back shows that the lengths still nest.
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &check, swapped.size()), PKCS7_free);
    QVERIFY(p7);
    const QString v1 = dir.filePath("v1.apk");
    ZipWriting::ZipWriter w(v1);
    w.addAll(sig("v1-only.apk"), blockName);
    w.add(blockName, ZipWriting::bytesOf(swapped));
    QVERIFY(w.finish());
    const QVSignatureResult r1 = QVApkVerifier::verify(v1, QVApkVerifier::Options{21, 0x7fffffff, {}});
    said.clear();
    for (const QVSignatureIssue &i : r1.allErrors())
        said << i.text();
    QVERIFY2(r1.verified, qPrintable(said.join(u'\n')));
    QVERIFY(r1.allWarnings().contains(QVSignatureIssue{QVSignatureIssue::RsaNegativeModulus, info.sha256, {}}));
    QCOMPARE(r1.v1.signers.constFirst().certificate()->sha256, info.sha256);
}

QTEST_GUILESS_MAIN(TestSignatureVerifier)
#include "tst_signature_verifier.moc"

namespace {

// A self-signed EC certificate valid from `notBefore` to `notAfter` (ASN.1 "YYYYMMDDHHMMSSZ").
QByteArray certificateDer(const char *notBefore, const char *notAfter)
{
    // A fresh P-256 key for each call; the scope guard frees the key and certificate on every
    // return path.
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    auto free = qScopeGuard([&] {
        X509_free(cert);
        EVP_PKEY_free(key);
    });
    if (!key || !cert)
        return {};
    // Version value 2 denotes X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Dates"), -1, -1, 0);
    // Issuer equals subject: the certificate is self-signed.
    X509_set_issuer_name(cert, name);
    // ASN1_TIME_set_string_X509 stores UTCTime for years up to 2049 and GeneralizedTime after, as
    // X.509 requires.
    if (ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), notBefore) != 1
        || ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), notAfter) != 1)
        return {};
    X509_set_pubkey(cert, key);
    if (X509_sign(cert, key, EVP_sha256()) <= 0)
        return {};
    unsigned char *der = nullptr;
    const int size = i2d_X509(cert, &der);
    QByteArray bytes(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    return bytes;
}

} // namespace

void TestSignatureVerifier::certificateDatesAreUtc_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("notBefore");
    QTest::addColumn<QString>("expected");
    // 02:30 on that day does not exist on a Berlin clock; 02:30 in October exists twice.
    QTest::newRow("spring gap in Berlin") << QByteArray("Europe/Berlin") << QByteArray("20210328023000Z")
                                          << "2021-03-28T02:30:00Z";
    QTest::newRow("autumn repeat in Berlin") << QByteArray("Europe/Berlin") << QByteArray("20211031023000Z")
                                             << "2021-10-31T02:30:00Z";
    QTest::newRow("UTC") << QByteArray("UTC") << QByteArray("20210328023000Z") << "2021-03-28T02:30:00Z";
    // A 2050 date is stored as GeneralizedTime, the second encoding the reader must turn into UTC.
    QTest::newRow("generalized time, after 2049") << QByteArray("Europe/Berlin") << QByteArray("20500327023000Z")
                                                  << "2050-03-27T02:30:00Z";
}

// Validity dates are UTC from the start, whatever the local clock skips or repeats.
void TestSignatureVerifier::certificateDatesAreUtc()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, notBefore);
    QFETCH(QString, expected);
    // The old TZ and whether it was set are both saved, so an unset TZ is unset again rather than
    // set to empty.
    const QByteArray before = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", zone);
    ::tzset();
    auto restore = qScopeGuard([&] {
        if (hadZone)
            qputenv("TZ", before);
        else
            qunsetenv("TZ");
        ::tzset();
    });
    // Shows the zone took effect: 02:30 that day is invalid or shifted as local time; without this
    // the Berlin rows would test nothing beyond UTC.
    if (zone == "Europe/Berlin") // the zone is in force: its gap is no local time
        QVERIFY(!QDateTime(QDate(2021, 3, 28), QTime(2, 30), Qt::LocalTime).isValid()
                || QDateTime(QDate(2021, 3, 28), QTime(2, 30), Qt::LocalTime).time() != QTime(2, 30));

    // notAfter is fixed at 2051 for every row, after the latest notBefore.
    const QByteArray der = certificateDer(notBefore.constData(), "20510101000000Z");
    QVERIFY(!der.isEmpty());
    const QVCertificateInfo info = QVCertificateInfo::fromDer(der);
    QVERIFY(info.isValid());
    QVERIFY(info.notBefore.isValid());
    // The date must carry UTC as its time spec, not just print the right digits.
    QCOMPARE(info.notBefore.timeSpec(), Qt::UTC);
    QCOMPARE(info.notBefore.toString(Qt::ISODate), expected);
    QCOMPARE(info.notAfter.toString(Qt::ISODate), QStringLiteral("2051-01-01T00:00:00Z"));
}
