#include "common/jar_signing.h"
#include "common/test_support.h"
#include "common/zip_writer.h"
#include "apk/zip_archive.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// Archives built to exhaust a reader: each is inspected and compared by the real program
// under a data limit far below what an unbounded reader needs, and must end in a clear
// refusal instead of running out of memory. The archives are written here, in a temporary
// folder, from the hello fixture's members and the hostile parts.
class TestCliHostileArchives : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void boundedRefusal_data();
    void boundedRefusal();

private:
    QTemporaryDir m_tmp;
};

using namespace ZipWriting;

void TestCliHostileArchives::initTestCase()
{
    QVERIFY(m_tmp.isValid());
}

void TestCliHostileArchives::boundedRefusal_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QString>("reason");   // what the refusal says, in inspect's JSON
    QTest::addColumn<int>("dataLimitMiB"); // the data limit the program runs under
    QTest::addColumn<int>("seconds");      // a hang guard, no speed goal

    const QString hello = TestSupport::fixture(QStringLiteral("hello.apk"));
    const QByteArray mainSection = "Manifest-Version: 1.0\r\nCreated-By: test\r\n\r\n";
    auto build = [&](const QString &name, const std::function<void(ZipWriter &)> &hostile, const QString &replaced = {}) {
        const QString path = m_tmp.filePath(name + QStringLiteral(".apk"));
        ZipWriter w(path);
        w.addAll(hello, replaced);
        hostile(w);
        return w.finish() ? path : QString();
    };

    // 127 MB of empty sections from a few hundred kilobytes.
    QTest::newRow("v1 manifest of 127 MB")
        << build(QStringLiteral("manifest-huge"),
                 [&](ZipWriter &w) {
                     w.add(QStringLiteral("META-INF/MANIFEST.MF"), repeat(mainSection, "a\n\n", 42'000'000));
                 })
        << "refused as a zip bomb" << 256 << 120;
    // Small enough to pass the ratio, five million sections for 800 members.
    QTest::newRow("v1 manifest of tiny sections")
        << build(QStringLiteral("manifest-sections"),
                 [&](ZipWriter &w) {
                     w.add(QStringLiteral("META-INF/MANIFEST.MF"), repeat(mainSection, "a\n\n", 5'000'000));
                 })
        << "sections, more than the APK has members" << 256 << 120;
    // The same in a .SF whose signature verifies.
    const QByteArray sf = mainSection + QByteArray("a\n\n").repeated(5'000'000);
    const QByteArray block = TestSupport::signDetached(sf, PKCS7_NOATTR);
    QVERIFY(!block.isEmpty());
    QTest::newRow("v1 .SF of tiny sections")
        << build(QStringLiteral("sf-sections"),
                 [&](ZipWriter &w) {
                     w.add(QStringLiteral("META-INF/MANIFEST.MF"), bytesOf(mainSection));
                     w.add(QStringLiteral("META-INF/CERT.SF"), bytesOf(sf));
                     w.add(QStringLiteral("META-INF/CERT.RSA"), bytesOf(block));
                 })
        << "CERT.SF has more than" << 256 << 120;
    // 3.9 million empty v2 signer records (12 bytes each, behind their length).
    const qint64 v2Records = 3'900'000;
    QTest::newRow("v2 signer bomb")
        << build(QStringLiteral("v2-signers"),
                 [&](ZipWriter &w) {
                     QByteArray head;
                     putLe(head, quint64(v2Records) * 16, 4);
                     QByteArray record;
                     putLe(record, 12, 4);
                     record += QByteArray(12, '\0');
                     w.signingBlock(0x7109871a, repeat(head, record, v2Records), 4 + quint64(v2Records) * 16);
                 })
        << "Only 10 signers are supported, found 3900000" << 256 << 120;
    // 2.6 million v3 signer records for every SDK level (20 bytes each, behind their length).
    const qint64 v3Records = 2'600'000;
    QTest::newRow("v3 signer bomb")
        << build(QStringLiteral("v3-signers"),
                 [&](ZipWriter &w) {
                     QByteArray head;
                     putLe(head, quint64(v3Records) * 24, 4);
                     QByteArray record;
                     putLe(record, 20, 4);
                     putLe(record, 0, 4);          // signed data
                     putLe(record, 1, 4);          // min SDK
                     putLe(record, 0x7fffffff, 4); // max SDK
                     putLe(record, 0, 8);          // signatures, public key
                     w.signingBlock(0xf05368c0, repeat(head, record, v3Records), 4 + quint64(v3Records) * 24);
                 })
        << "Only 10 signers are supported, found 2600000" << 256 << 120;
    // A resource table of 250 MB of minimal chunks from well under a megabyte.
    QTest::newRow("resources.arsc inflating 400 times")
        << build(QStringLiteral("arsc-ratio"),
                 [&](ZipWriter &w) {
                     QByteArray header;
                     const quint64 total = 12 + 8ull * 32'000'000;
                     putLe(header, 0x0002, 2);
                     putLe(header, 12, 2);
                     putLe(header, total, 4);
                     putLe(header, 1, 4);
                     QByteArray chunk;
                     putLe(chunk, 0x0203, 2); // a type spec chunk, as small as a chunk gets
                     putLe(chunk, 8, 2);
                     putLe(chunk, 8, 4);
                     w.add(QStringLiteral("resources.arsc"), repeat(header, chunk, 32'000'000));
                 },
                 QStringLiteral("resources.arsc"))
        << "resources.arsc would inflate to" << 256 << 120;
}

void TestCliHostileArchives::boundedRefusal()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer's shadow memory does not fit under the data limit this test sets");
#endif
    QFETCH(QString, apk);
    QFETCH(QString, reason);
    QFETCH(int, dataLimitMiB);
    QFETCH(int, seconds);
    QVERIFY(!apk.isEmpty());
    auto limited = [&](const QString &args) {
        return TestSupport::sh(QStringLiteral("ulimit -d %1 && exec '%2/apkdesk-cli' --resources '%3' %4")
                                   .arg(dataLimitMiB * 1024)
                                   .arg(TestSupport::binDir(), TestSupport::resourcesDir(), args),
                               seconds * 1000);
    };
    const auto inspect = limited(QStringLiteral("inspect --json --badging-tool native '%1'").arg(apk));
    QVERIFY2(!inspect.err.contains("bad_alloc") && !inspect.err.contains("terminate"), inspect.err.constData());
    QVERIFY2(inspect.exitCode == 0 || inspect.exitCode == 1, inspect.err.constData());
    // The refusal is the signature's, or the scan's when the badging readers refused a
    // member (aapt is then not run on it either).
    const QJsonObject facts = QJsonDocument::fromJson(inspect.out).object();
    QVERIFY2(inspect.out.contains(reason.toUtf8()) || inspect.err.contains(reason.toUtf8()),
             QByteArray(inspect.out.left(3000) + inspect.err).constData());
    if (facts.contains(u"signature"))
        QVERIFY(!facts["signature"].toObject()["verifies"].toBool());

    // The comparison reads the same members and stays as bounded.
    const auto diff = limited(QStringLiteral("diff '%1' '%2'").arg(TestSupport::fixture(QStringLiteral("hello.apk")), apk));
    QVERIFY2(!diff.err.contains("bad_alloc") && !diff.err.contains("terminate"), diff.err.constData());
    // Same members as the fixture for the signer bombs: identical in content, exit 0.
    QVERIFY2(diff.exitCode >= 0 && diff.exitCode <= 2, qPrintable(QString::number(diff.exitCode) + diff.err));
}

QTEST_GUILESS_MAIN(TestCliHostileArchives)
#include "tst_cli_hostile_archives.moc"
