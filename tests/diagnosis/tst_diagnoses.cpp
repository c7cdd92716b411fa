/*
 * Checks a log diagnosis knowledge base, loaded from JSON, together with the scanner that matches
 * its patterns against streamed log text and a threaded diagnoser that wraps them both.
 * initTestCase loads the committed base into m_base, which the helpers and most tests share.
 * scanWhole runs one text through a fresh scanner window, and ids turns hits into a sorted id
 * list. The scanner calls run in a fixed order: openWindow, then feed pieces (optionally tagged
 * with a run), then finish to flush an unbroken last line, then closeWindow with a tool name and
 * an outcome flag to collect what that window saw. Data-driven tests pair fixture logs with
 * expected ids, and the rest check chunking, offsets, CRLF, overlong lines, literal extraction and
 * rejected bases.
 */
#include "common/test_support.h"

#include "diagnosis/diagnosis_base.h"
#include "diagnosis/diagnosis_scanner.h"
#include "diagnosis/log_diagnoser.h"
#include "diagnosis/xml_error_locator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

// The knowledge base against real logs of the real tools (tests/fixtures/diagnoses): each
// log must give exactly the entries it shows, clean logs none, whatever pieces it comes in.
class TestDiagnoses : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void baseIsComplete();
    void logsGiveTheirEntries_data();
    void logsGiveTheirEntries();
    void everySigningAttemptIsExplained_data();
    void everySigningAttemptIsExplained();
    void piecesDoNotMatter_data();
    void piecesDoNotMatter();
    void hitPointsAtItsLine();
    void brokenXmlIsLocated_data();
    void brokenXmlIsLocated();
    void toolAndOutcomeFilter_data();
    void toolAndOutcomeFilter();
    void windowsKeepTheirRuns();
    void runsSeeOnlyTheirOwnPieces();
    void resetForgetsTheText();
    void lastLineWithoutBreak();
    void crlfLines();
    void longLinesAreMatchedOnTheirFirstPart_data();
    void longLinesAreMatchedOnTheirFirstPart();
    void requiredLiteral_data();
    void requiredLiteral();
    void patternsWithoutLiteralStillMatch();
    void badBases_data();
    void badBases();
    void threadedDiagnoserAgrees();

private:
    static QString fixtureLog(const QString &name);
    static QString readLog(const QString &name);
    QList<QVDiagnosisHit> scanWhole(const QString &text, const QString &tool = QString(), bool failed = true);
    static QStringList ids(const QList<QVDiagnosisHit> &hits);

    // Shared, read-only base loaded once in initTestCase, handed to every scanner built from it;
    // null if loading failed, in which case initTestCase fails.
    std::shared_ptr<const QVDiagnosisBase> m_base;
};

// Joins the compile-time source directory literal with the fixture folder, so the tests read
// fixtures from the source tree wherever the binary runs.
QString TestDiagnoses::fixtureLog(const QString &name)
{
    return QStringLiteral(APKDESK_SOURCE_DIR "/tests/fixtures/diagnoses/") + name;
}

// Returns a null string when the file cannot be opened, so callers check isEmpty() to catch a
// missing fixture; contents are decoded as UTF-8.
QString TestDiagnoses::readLog(const QString &name)
{
    QFile f(fixtureLog(name));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// A fresh scanner per call, so no text or window state leaks between calls; window id 7 is
// arbitrary but must match in openWindow and closeWindow. finish() makes a last line without a
// break count, and with the default empty tool and failed=true the tests expect every matching
// entry back.
QList<QVDiagnosisHit> TestDiagnoses::scanWhole(const QString &text, const QString &tool, bool failed)
{
    QVDiagnosisScanner scanner(m_base);
    scanner.openWindow(7);
    scanner.feed(text);
    scanner.finish();
    return scanner.closeWindow(7, tool, failed);
}

// Sorting makes comparisons independent of hit order; duplicate ids are kept, so an entry hit
// twice would show up twice.
QStringList TestDiagnoses::ids(const QList<QVDiagnosisHit> &hits)
{
    QStringList list;
    for (const QVDiagnosisHit &h : hits)
        list << h.diagnosis.id;
    list.sort();
    return list;
}

// Runs once before any test; on failure the loader's error text becomes the failure message.
void TestDiagnoses::initTestCase()
{
    QString error;
    // The committed base, exactly as provisioning copies it.
    m_base = QVDiagnosisBase::fromFile(QStringLiteral(APKDESK_SOURCE_DIR "/resources/diagnoses.json"), &error);
    QVERIFY2(m_base, qPrintable(error));
}

// Every entry must carry a source, at least one tool, and a cause and remedy of one sentence each,
// and each log its source names must reproduce it.
void TestDiagnoses::baseIsComplete()
{
    const QStringList required{
        QStringLiteral("java-not-found"), QStringLiteral("java-too-old"), QStringLiteral("zip64-cen-header"),
        QStringLiteral("resource-dir-unknown"), QStringLiteral("resource-private"), QStringLiteral("apktool-dummy"),
        QStringLiteral("unescaped-apostrophe"), QStringLiteral("framework-outdated"), QStringLiteral("java-heap"),
        QStringLiteral("no-space"), QStringLiteral("permission-denied"), QStringLiteral("not-a-zip"),
        QStringLiteral("apk-does-not-verify"), QStringLiteral("missing-tool-file"),
        QStringLiteral("decode-target-exists"), QStringLiteral("signapk-key-format"),
        QStringLiteral("install-no-certificates"), QStringLiteral("aapt-first-type-not-attr"),
        QStringLiteral("manifest-element-unknown"), QStringLiteral("decode-no-resource-table"),
        QStringLiteral("xml-mismatched-tag"), QStringLiteral("build-no-apktool-yml"),
        QStringLiteral("output-does-not-verify")};
    QStringList present;
    // present collects ids for the check against required below.
    for (const QVDiagnosis &d : m_base->entries()) {
        present << d.id;
        QVERIFY2(!d.source.isEmpty(), qPrintable(d.id));
        QVERIFY2(!d.tools.isEmpty(), qPrintable(d.id));
        // One sentence each: the console shows them side by side.
        QVERIFY2(d.cause.endsWith(u'.') && d.remedy.endsWith(u'.'), qPrintable(d.id));
        // Every log an entry says it was reproduced with is here, and shows that entry.
        static const QRegularExpression logName(QStringLiteral("tests/fixtures/diagnoses/([\\w.-]+\\.log)"));
        for (const QRegularExpressionMatch &m : logName.globalMatch(d.source)) {
            const QString text = readLog(m.captured(1));
            // An empty read means a named log is missing from the fixtures, which would otherwise
            // make the next check fail with a less clear message.
            QVERIFY2(!text.isEmpty(), qPrintable(m.captured(1)));
            QVERIFY2(ids(scanWhole(text)).contains(d.id), qPrintable(d.id + QLatin1Char(' ') + m.captured(1)));
        }
    }
    // Entries beyond this list are allowed; only absences fail.
    for (const QString &id : required)
        QVERIFY2(present.contains(id), qPrintable(id));
    // A build that one aapt fails on offers the other where that one is known to handle it.
    for (const QVDiagnosis &d : m_base->entries()) {
        // The aapt field must be 2 for aapt-first-type-not-attr, 1 for manifest-element-unknown
        // and 0 for every other entry, so a stray value on any entry fails.
        const int expected = d.id == u"aapt-first-type-not-attr" ? 2 : d.id == u"manifest-element-unknown" ? 1 : 0;
        QVERIFY2(d.aapt == expected, qPrintable(d.id));
    }
}

void TestDiagnoses::logsGiveTheirEntries_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QStringList>("expected");
    // The log name serves both as the row tag and as the fixture file. Expected lists must already
    // be sorted because ids() sorts, as in framework-outdated before resource-private.
    const auto row = [](const char *log, QStringList expected) {
        QTest::newRow(log) << QString::fromLatin1(log) << expected;
    };
    // Logs of runs that went well match nothing, apktool's routine warnings included.
    row("clean-build.log", {});
    row("clean-decode.log", {});
    row("apksigner-verify-ok.log", {});
    row("zipalign-check.log", {});
    row("java-not-found.log", {QStringLiteral("java-not-found")});
    row("java-too-old.log", {QStringLiteral("java-too-old")});
    row("invalid-cen.log", {QStringLiteral("zip64-cen-header")});
    row("navigation-dir.log", {QStringLiteral("resource-dir-unknown")});
    row("private-resource.log", {QStringLiteral("resource-private")});
    row("private-resource-aapt2.log", {QStringLiteral("framework-outdated"), QStringLiteral("resource-private")});
    row("apktool-dummy.log", {QStringLiteral("apktool-dummy")});
    row("apktool-dummy-aapt2.log", {QStringLiteral("apktool-dummy")});
    row("apostrophe.log", {QStringLiteral("unescaped-apostrophe")});
    row("apostrophe-aapt2.log", {QStringLiteral("unescaped-apostrophe")});
    row("mismatched-tag.log", {QStringLiteral("xml-mismatched-tag")});
    row("mismatched-tag-aapt2.log", {QStringLiteral("xml-mismatched-tag")});
    row("build-no-apktool-yml.log", {QStringLiteral("build-no-apktool-yml")});
    row("framework-attr.log", {QStringLiteral("framework-outdated")});
    row("framework-outdated.log", {QStringLiteral("framework-outdated")});
    row("java-heap.log", {QStringLiteral("java-heap")});
    row("no-space.log", {QStringLiteral("no-space")});
    row("permission-denied.log", {QStringLiteral("permission-denied")});
    row("permission-denied-signapk.log", {QStringLiteral("permission-denied")});
    row("permission-denied-zipalign.log", {QStringLiteral("not-a-zip")});
    row("zipalign-not-zip.log", {QStringLiteral("not-a-zip")});
    row("unzip-not-zip.log", {QStringLiteral("not-a-zip")});
    row("aapt-not-zip.log", {QStringLiteral("not-a-zip")});
    row("apksigner-not-verify.log", {QStringLiteral("apk-does-not-verify")});
    row("zipalign-check-failed.log", {QStringLiteral("not-aligned")});
    row("apksigner-v1-only.log", {QStringLiteral("v1-signature-only")});
    row("missing-jar.log", {QStringLiteral("missing-tool-file")});
    row("missing-tool-shell.log", {QStringLiteral("missing-tool-file")});
    row("missing-dx.log", {QStringLiteral("missing-tool-file")});
    row("decode-target-exists.log", {QStringLiteral("decode-target-exists")});
    row("signapk-key-pem.log", {QStringLiteral("signapk-key-format")});
    row("signapk-key-pkcs1.log", {QStringLiteral("signapk-key-format")});
    row("signapk-cert.log", {QStringLiteral("signapk-key-format")});
    // Signing and key making: each way a keystore or a name fails, as the tools word it.
    row("apksigner-sign-ok.log", {});
    row("keytool-ok.log", {});
    row("apksigner-ks-password.log", {QStringLiteral("keystore-password")});
    row("apksigner-ks-password-jks.log", {QStringLiteral("keystore-password")});
    row("apksigner-key-password.log", {QStringLiteral("key-password")});
    row("apksigner-key-password-jks.log", {QStringLiteral("key-password")});
    row("apksigner-key-password-missing.log", {QStringLiteral("key-password")});
    row("apksigner-ks-alias.log", {QStringLiteral("keystore-alias")});
    row("apksigner-ks-format.log", {QStringLiteral("keystore-format")});
    // Both ids are expected here, in sorted order, so an unreadable keystore is explained by its
    // own entry and by the general one.
    row("apksigner-ks-unreadable.log", {QStringLiteral("keystore-unreadable"), QStringLiteral("permission-denied")});
    row("keytool-dname.log", {QStringLiteral("keytool-dname")});
    row("clean-build-aapt2.log", {});
    row("first-type-not-attr.log", {QStringLiteral("aapt-first-type-not-attr")});
    row("manifest-element-aapt2.log", {QStringLiteral("manifest-element-unknown")});
    row("framework-attr-aapt2.log", {QStringLiteral("framework-outdated")});
    row("arsc-zero-packages.log", {QStringLiteral("decode-no-resource-table")});
    // adb's install failures, as the real client prints what a device answers.
    row("adb-update-incompatible.log", {QStringLiteral("install-update-incompatible")});
    row("adb-version-downgrade.log", {QStringLiteral("install-version-downgrade")});
    row("adb-no-matching-abis.log", {QStringLiteral("install-no-matching-abis")});
    row("adb-older-sdk.log", {QStringLiteral("install-older-sdk")});
    row("adb-test-only.log", {QStringLiteral("install-test-only")});
    row("adb-insufficient-storage.log", {QStringLiteral("install-insufficient-storage")});
    row("adb-missing-split.log", {QStringLiteral("install-missing-split")});
}

void TestDiagnoses::logsGiveTheirEntries()
{
    QFETCH(QString, log);
    QFETCH(QStringList, expected);
    const QString text = readLog(log);
    // Without this check, a missing fixture would read as empty and pass every row expecting {} by
    // matching nothing.
    QVERIFY(!text.isEmpty());
    // Exact equality, so an extra entry on a clean or specific log fails as surely as a missing
    // one.
    QCOMPARE(ids(scanWhole(text)), expected);
}

// The logs above hold several attempts each (eight malformed names, four files that are no
// keystore, three unreadable ones): every attempt alone must be explained, not just one.
void TestDiagnoses::everySigningAttemptIsExplained_data()
{
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<QString>("expected");
    // Splits one fixture into attempts and makes a row per attempt, tagged like
    // keytool-dname.log/0. A QVERIFY failing inside the lambda returns from the lambda only, so
    // the remaining rows of that log are simply not added.
    const auto split = [this](const char *log, const QString &separator, const QString &id) {
        const QString text = readLog(QString::fromLatin1(log));
        QVERIFY(!text.isEmpty());
        // SkipEmptyParts drops the piece before a leading separator and any blank lines, so no row
        // is an empty attempt.
        const QStringList attempts = text.split(separator, Qt::SkipEmptyParts);
        // A separator that never occurs leaves one piece; requiring three catches that.
        QVERIFY(attempts.size() >= 3);
        for (qsizetype i = 0; i < attempts.size(); ++i)
            QTest::addRow("%s/%lld", log, qlonglong(i)) << attempts.at(i) << id;
    };
    split("keytool-dname.log", QStringLiteral("\n"), QStringLiteral("keytool-dname"));
    split("apksigner-ks-format.log", QStringLiteral("Keystore password for signer #1: "), QStringLiteral("keystore-format"));
    split("apksigner-ks-unreadable.log", QStringLiteral("Keystore password for signer #1: "),
          QStringLiteral("keystore-unreadable"));
}

void TestDiagnoses::everySigningAttemptIsExplained()
{
    QFETCH(QString, attempt);
    QFETCH(QString, expected);
    // contains rather than equality, since one attempt may also give other entries; the first 200
    // characters identify a failing attempt.
    QVERIFY2(ids(scanWhole(attempt, QString(), true)).contains(expected), qPrintable(attempt.left(200)));
}

void TestDiagnoses::piecesDoNotMatter_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("piece");
    for (const char *log : {"apostrophe.log", "private-resource-aapt2.log", "java-heap.log"}) {
        // From one character per feed up to 4096, so lines break across pieces at every position
        // as well as arriving whole.
        for (int piece : {1, 2, 7, 64, 4096})
            QTest::addRow("%s/%d", log, piece) << QString::fromLatin1(log) << piece;
    }
}

void TestDiagnoses::piecesDoNotMatter()
{
    QFETCH(QString, log);
    QFETCH(int, piece);
    // Several runs of the log back to back, so that offsets and line numbers build up.
    const QString text = QStringLiteral("first line\n") + readLog(log) + readLog(log);
    QVDiagnosisScanner scanner(m_base);
    scanner.openWindow(1);
    // mid() clamps the final piece to what is left: a length of 10 fed in pieces of 4 arrives as
    // 4, 4 and 2.
    for (qsizetype i = 0; i < text.size(); i += piece)
        scanner.feed(QStringView(text).mid(i, piece));
    scanner.finish();
    const QList<QVDiagnosisHit> pieced = scanner.closeWindow(1, QString(), true);
    const QList<QVDiagnosisHit> whole = scanWhole(text);
    // Guards against an empty-versus-empty comparison passing vacuously.
    QVERIFY(!whole.isEmpty());
    QCOMPARE(pieced.size(), whole.size());
    // Compared index by index, so pieced hits must also come in the same order as whole ones.
    for (qsizetype i = 0; i < whole.size(); ++i) {
        QCOMPARE(pieced.at(i).diagnosis.id, whole.at(i).diagnosis.id);
        QCOMPARE(pieced.at(i).lineStart, whole.at(i).lineStart);
        QCOMPARE(pieced.at(i).lineEnd, whole.at(i).lineEnd);
        QCOMPARE(pieced.at(i).lineNumber, whole.at(i).lineNumber);
        QCOMPARE(pieced.at(i).line, whole.at(i).line);
    }
}

void TestDiagnoses::hitPointsAtItsLine()
{
    const QString text = readLog(QStringLiteral("apostrophe.log"));
    const QList<QVDiagnosisHit> hits = scanWhole(text);
    QCOMPARE(hits.size(), 1);
    const QVDiagnosisHit &hit = hits.first();
    // Splitting on '\n' makes each list index the zero-based line number, which is what lineNumber
    // must equal.
    const QStringList lines = text.split(u'\n');
    const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral(".*Apostrophe not preceded.*")));
    QVERIFY(at >= 0);
    QCOMPARE(hit.lineNumber, at);
    // lineStart..lineEnd covers the line without its break, and line holds that same text.
    QCOMPARE(text.mid(hit.lineStart, hit.lineEnd - hit.lineStart), lines.at(at));
    QCOMPARE(hit.line, lines.at(at));
    // The hit starts a line: either at offset 0 or right after a newline.
    QVERIFY(hit.lineStart == 0 || text.at(hit.lineStart - 1) == u'\n');
}

void TestDiagnoses::brokenXmlIsLocated_data()
{
    QTest::addColumn<QString>("folder");   // where the file lies under the temporary folder
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("prefix");   // before the path on the log line
    QTest::addColumn<QString>("detail");   // what the hit says beyond the line; null: nothing
    const QByteArray broken = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n"
                              "    <string name=\"app_name\">Hello</string>\n"
                              "    <string name=\"greeting\">Keep calm</strng>\n</resources>\n";
    // aapt2 says line 0; the file itself says line 4, where </strng> ends (column 46, just past it).
    QTest::newRow("aapt2 through apktool") << "p/res/values" << broken << "W: "
                                           << "res/values/strings.xml, line 4, column 46: Opening and ending tag mismatch.";
    QTest::newRow("aapt2 alone") << "p/res/values" << broken << ""
                                 << "res/values/strings.xml, line 4, column 46: Opening and ending tag mismatch.";
    QTest::newRow("tag left open") << "p/res/values-de" << QByteArray("<resources>\n  <string name=\"a\">x\n</resources>\n")
                                   << "W: " << "res/values-de/strings.xml, line 3, column 13: Opening and ending tag mismatch.";
    // Nothing to find: a file that parses, one outside a res folder, a relative path.
    QTest::newRow("well-formed") << "p/res/values" << QByteArray("<resources/>\n") << "W: " << QString();
    QTest::newRow("not in res") << "p/values" << broken << "W: " << QString();
    QTest::newRow("relative") << "" << broken << "W: res/values/" << QString();
}

void TestDiagnoses::brokenXmlIsLocated()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, xml);
    QFETCH(QString, prefix);
    QFETCH(QString, detail);
    // The temporary folder and the file in it are removed when tmp goes out of scope.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path() + QLatin1Char('/') + folder;
    QVERIFY(QDir().mkpath(dir));
    QFile file(dir + QStringLiteral("/strings.xml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(xml);
    file.close();
    // The relative row logs a bare name, so the log line reads res/values/strings.xml with no
    // folder to locate it in; the other rows log the absolute path of the written file.
    const QString path = folder.isEmpty() ? QStringLiteral("strings.xml") : file.fileName();
    const QString log = QStringLiteral("I: Building resources...\n") + prefix + path
        + QStringLiteral(":0: error: xml parser error: mismatched tag.\n") + prefix + path
        + QStringLiteral(": error: file failed to compile.\n");
    const QList<QVDiagnosisHit> hits = scanWhole(log, QStringLiteral("shakaapktool"));
    QCOMPARE(ids(hits), QStringList{QStringLiteral("xml-mismatched-tag")});
    QCOMPARE(hits.constFirst().detail, detail);
    QCOMPARE(hits.constFirst().lineNumber, 1);
}

void TestDiagnoses::toolAndOutcomeFilter_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QStringList>("expected");
    const QStringList apostrophe{QStringLiteral("unescaped-apostrophe")};
    // The same log under different tool names and outcomes: only the filter varies.
    QTest::newRow("build, failed") << "apostrophe.log" << "shakaapktool" << true << apostrophe;
    QTest::newRow("other variant") << "apostrophe.log" << "apktool" << true << apostrophe;
    // Entries about other tools stay quiet: an apktool message in a signapk run is no news.
    QTest::newRow("tool it does not concern") << "apostrophe.log" << "signapk" << true << QStringList();
    // A function newer than the base is matched against everything.
    QTest::newRow("tool nobody names") << "apostrophe.log" << "newtool" << true << apostrophe;
    // After success only warnings are shown.
    QTest::newRow("success hides failures") << "apostrophe.log" << "shakaapktool" << false << QStringList();
    QTest::newRow("success keeps warnings") << "apksigner-v1-only.log" << "apksigner" << false
                                            << QStringList{QStringLiteral("v1-signature-only")};
}

void TestDiagnoses::toolAndOutcomeFilter()
{
    QFETCH(QString, log);
    QFETCH(QString, tool);
    QFETCH(bool, failed);
    QFETCH(QStringList, expected);
    // readLog's result is not checked here, but a missing fixture would give no hits and fail
    // every row that expects some.
    QCOMPARE(ids(scanWhole(readLog(log), tool, failed)), expected);
}

// Windows overlap: window 1 sees everything fed while it is open, including text fed after window
// 2 opened.
void TestDiagnoses::windowsKeepTheirRuns()
{
    const QString heap = readLog(QStringLiteral("java-heap.log"));
    const QString apostrophe = readLog(QStringLiteral("apostrophe.log"));
    QVDiagnosisScanner scanner(m_base);
    scanner.feed(heap); // before any window: belongs to nobody
    scanner.openWindow(1);
    scanner.feed(apostrophe);
    scanner.openWindow(2);
    scanner.feed(heap);
    // Window 2 opened after the apostrophe log was fed, so it sees only the second heap run.
    QCOMPARE(ids(scanner.closeWindow(2, QString(), true)), QStringList{QStringLiteral("java-heap")});
    QCOMPARE(ids(scanner.closeWindow(1, QString(), true)),
             (QStringList{QStringLiteral("java-heap"), QStringLiteral("unescaped-apostrophe")}));
    // Closed is closed.
    QVERIFY(scanner.closeWindow(1, QString(), true).isEmpty());
    // An id never opened gives an empty list, just as an already closed one does.
    QVERIFY(scanner.closeWindow(99, QString(), true).isEmpty());
}

void TestDiagnoses::runsSeeOnlyTheirOwnPieces()
{
    // Two runs write into one log at once, a character at a time, turn about, with the
    // frame's own lines (run 0) between them: each window sees only its run's lines,
    // whole, and each hit still points at where its line starts in the log.
    const QString heap = readLog(QStringLiteral("java-heap.log"));
    const QString apostrophe = readLog(QStringLiteral("apostrophe.log"));
    QVERIFY(!heap.isEmpty() && !apostrophe.isEmpty());
    QVDiagnosisScanner scanner(m_base);
    scanner.openWindow(1);
    scanner.openWindow(2);
    QString log;
    // Keeps the combined log as written so hit offsets and line numbers can be checked against it;
    // window ids double as run ids here.
    auto feed = [&](QStringView piece, quint64 run) {
        scanner.feed(piece, run);
        log += piece;
    };
    // Run 0 writes first, which is why every hit's lineStart must be above zero below.
    feed(u"---\n", 0);
    for (qsizetype i = 0; i < std::max(heap.size(), apostrophe.size()); ++i) {
        if (i < heap.size())
            feed(QStringView(heap).sliced(i, 1), 1);
        // Run 0 cuts in every 97 characters with text that has no line break, inside the runs'
        // lines.
        if (i % 97 == 0)
            feed(u"frame", 0);
        if (i < apostrophe.size())
            feed(QStringView(apostrophe).sliced(i, 1), 2);
    }
    const QList<QVDiagnosisHit> first = scanner.closeWindow(1, QString(), true);
    const QList<QVDiagnosisHit> second = scanner.closeWindow(2, QString(), true);
    QCOMPARE(ids(first), QStringList{QStringLiteral("java-heap")});
    QCOMPARE(ids(second), QStringList{QStringLiteral("unescaped-apostrophe")});
    for (const QVDiagnosisHit &hit : first + second) {
        QVERIFY(hit.lineStart > 0 && hit.lineStart < hit.lineEnd && hit.lineEnd <= log.size());
        // Only the first character can be checked in the log: the rest of the line is interleaved
        // with the other run's characters.
        QVERIFY(hit.line.startsWith(log.at(hit.lineStart)));
        // Line numbers count newlines of every run in the shared log before the hit, not just
        // newlines of the hit's own run.
        QCOMPARE(hit.lineNumber, log.first(hit.lineStart).count(u'\n'));
    }

    // What no run wrote, and a run whose window is not open, are seen by no window.
    scanner.openWindow(3);
    scanner.feed(heap, 0);
    scanner.feed(heap, 4);
    QVERIFY(scanner.closeWindow(3, QString(), true).isEmpty());
    // A run's last line counts once the run has ended, line break or not.
    scanner.openWindow(5);
    // Unlike the untagged feed in lastLineWithoutBreak, closing window 5 without finish() is
    // enough for run 5's unbroken line to be matched.
    scanner.feed(u"DOES NOT VERIFY", 5);
    scanner.feed(u"\nother\n", 0);
    QCOMPARE(ids(scanner.closeWindow(5, QString(), true)), QStringList{QStringLiteral("apk-does-not-verify")});
}

// After reset the open window keeps collecting, but the apostrophe hits and the half line are
// gone, and the half line is not joined to the heap text that follows.
void TestDiagnoses::resetForgetsTheText()
{
    const QString apostrophe = readLog(QStringLiteral("apostrophe.log"));
    QVDiagnosisScanner scanner(m_base);
    scanner.openWindow(1);
    scanner.feed(apostrophe);
    scanner.feed(QStringLiteral("half a line: DOES NOT"));
    scanner.reset();
    const QString heap = readLog(QStringLiteral("java-heap.log"));
    scanner.feed(heap);
    const QList<QVDiagnosisHit> hits = scanner.closeWindow(1, QString(), true);
    QCOMPARE(ids(hits), QStringList{QStringLiteral("java-heap")});
    // Offsets and line numbers count from the cleared log's new start.
    QVERIFY(heap.mid(hits.first().lineStart).startsWith(hits.first().line));
    QCOMPARE(hits.first().lineNumber, heap.left(hits.first().lineStart).count(u'\n'));
}

void TestDiagnoses::lastLineWithoutBreak()
{
    QVDiagnosisScanner scanner(m_base);
    scanner.openWindow(1);
    scanner.feed(QStringLiteral("ok\nDOES NOT VERIFY"));
    QVERIFY(scanner.closeWindow(1, QString(), true).isEmpty()); // not a whole line yet
    // This window opens after the text was fed yet gets the hit, because the unbroken line is only
    // matched at finish(), while this window is open.
    scanner.openWindow(2);
    scanner.finish();
    QCOMPARE(ids(scanner.closeWindow(2, QString(), true)), QStringList{QStringLiteral("apk-does-not-verify")});
}

void TestDiagnoses::crlfLines()
{
    // The \r before each \n is not part of the matched line, and line numbers still count one per
    // line.
    const QList<QVDiagnosisHit> hits = scanWhole(QStringLiteral("x\r\nVerification FAILED\r\ny\r\n"));
    QCOMPARE(ids(hits), QStringList{QStringLiteral("not-aligned")});
    QCOMPARE(hits.first().line, QStringLiteral("Verification FAILED"));
    QCOMPARE(hits.first().lineNumber, 1);
}

void TestDiagnoses::longLinesAreMatchedOnTheirFirstPart_data()
{
    QTest::addColumn<int>("piece");
    // Piece 0 means one feed of the whole log; 64 KiB and 4099 split the long lines at different
    // places.
    QTest::newRow("whole") << 0;
    QTest::newRow("64 KiB pieces") << 64 * 1024;
    QTest::newRow("odd pieces") << 4099;
}

void TestDiagnoses::longLinesAreMatchedOnTheirFirstPart()
{
    QFETCH(int, piece);
    // Far longer than the matched part: a failure at its start is found, one at its end
    // is not, and the lines after it keep their numbers.
    const QString padding(4 * 1024 * 1024, u'x');
    const QString log = QStringLiteral("DOES NOT VERIFY ") + padding + u'\n' + padding
                        + QStringLiteral(" No space left on device\nok\nVerification FAILED\n") + padding
                        + QStringLiteral(" java.lang.OutOfMemoryError");
    QVDiagnosisScanner scanner(m_base);
    scanner.openWindow(1);
    // The step and slice length fall back to the whole size when piece is 0; the length is clamped
    // to what remains, so the last odd piece is shorter.
    for (qsizetype at = 0; at < log.size(); at += piece ? piece : log.size())
        scanner.feed(QStringView(log).sliced(at, std::min<qsizetype>(piece ? piece : log.size(), log.size() - at)));
    scanner.finish();
    const QList<QVDiagnosisHit> hits = scanner.closeWindow(1, QString(), true);
    QCOMPARE(ids(hits), (QStringList{QStringLiteral("apk-does-not-verify"), QStringLiteral("not-aligned")}));
    QCOMPARE(hits.at(0).lineNumber, 0);
    QCOMPARE(hits.at(1).lineNumber, 3);
    QCOMPARE(hits.at(1).line, QStringLiteral("Verification FAILED"));
}

void TestDiagnoses::requiredLiteral_data()
{
    // Each row gives a pattern and the literal text any match must contain, or "" when none can be
    // relied on.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("literal");
    QTest::newRow("plain") << "DOES NOT VERIFY" << "DOES NOT VERIFY";
    QTest::newRow("escaped punctuation") << "Resource is not public\\." << "Resource is not public.";
    // The class may match either letter, so only the text after it is required.
    QTest::newRow("class between") << "[Mm]issing from the folder" << "issing from the folder";
    // A ']' first in a class is literal, so the class ends at the second ']'. Of "a" and "bcdef",
    // the longer one is kept.
    QTest::newRow("class with bracket") << "a[]x]bcdef" << "bcdef";
    // The optional d splits the text into "abc" and "ef"; the longer, "abc", is kept.
    QTest::newRow("optional char") << "abcd?ef" << "abc";
    QTest::newRow("optional group") << "(?:the )?object heap" << "object heap";
    // The ')' inside the class does not close the group; the repeated group is dropped and the
    // text after it remains.
    QTest::newRow("group with paren class") << "(?:x[)]y)+longer text" << "longer text";
    // \d+ splits the text into "sh: " and ": java"; the longer is kept.
    QTest::newRow("escape class") << "sh: \\d+: java" << ": java";
    // The counted e splits the text into "abcd" and "fg".
    QTest::newRow("counted") << "abcde{2,3}fg" << "abcd";
    // Neither branch is required by itself, so nothing is.
    QTest::newRow("top alternative") << "abc|def" << "";
    // Case-insensitive matching anywhere in the pattern, even after some text, leaves no exact
    // literal.
    QTest::newRow("case option") << "(?i)does not verify" << "";
    QTest::newRow("case option later") << "ab(?i)cdefgh" << "";
    QTest::newRow("any") << ".*" << "";
    // Escapes whose arguments read like text: nothing of them is literal.
    QTest::newRow("hex escape") << "\\x41pple pie" << "";
    QTest::newRow("braced hex escape") << "\\x{41}pple pie" << "";
    QTest::newRow("octal escape") << "\\101pple pie" << "";
    QTest::newRow("back reference") << "(ab)cdefg\\1xyz" << "";
    QTest::newRow("property") << "\\p{Lu}pple pie" << "";
    QTest::newRow("quoted") << "\\Qa.b\\E pie" << "";
}

void TestDiagnoses::requiredLiteral()
{
    QFETCH(QString, pattern);
    QFETCH(QString, literal);
    QCOMPARE(QVDiagnosisBase::requiredLiteral(pattern), literal);
}

void TestDiagnoses::patternsWithoutLiteralStillMatch()
{
    // Our own base is all fast; a user's may not be, and must still work.
    QVERIFY2(m_base->slowPatterns().isEmpty(), qPrintable(m_base->slowPatterns().join(u' ')));
    QString error;
    const auto base = QVDiagnosisBase::fromJson(
        R"({"diagnoses":[{"id":"slow","regexes":["(?i)does not verify"],"cause":"c.","remedy":"r."},)"
        R"({"id":"fast","regexes":["Verification FAILED"],"cause":"c.","remedy":"r.","warning":true},)"
        R"({"id":"hex","regexes":["\\x41pple pie"],"cause":"c.","remedy":"r."}]})",
        &error);
    QVERIFY2(base, qPrintable(error));
    // "slow" and "hex" have no required literal, as in the rows above; "fast" has one.
    QCOMPARE(base->slowPatterns().size(), 2);
    QVDiagnosisScanner scanner(base);
    scanner.openWindow(1);
    scanner.feed(u"x\nVerification FAILED\nDoes Not Verify\nApple pie\n");
    const QList<QVDiagnosisHit> hits = scanner.closeWindow(1, QString(), true);
    QHash<QString, qsizetype> lineOf;
    for (const QVDiagnosisHit &hit : hits)
        lineOf.insert(hit.diagnosis.id, hit.lineNumber);
    QCOMPARE(lineOf, (QHash<QString, qsizetype>{{"fast", 1}, {"slow", 2}, {"hex", 3}}));
    // ids() sorts, so "fast" comes before "hex" and "slow".
    QCOMPARE(ids(hits).constFirst(), QStringLiteral("fast"));
    // hits is unsorted, so the scanner itself returns fast's hit first, and the warning flag set
    // in the JSON carries through to the hit.
    QVERIFY(hits.at(0).diagnosis.warning);
}

void TestDiagnoses::badBases_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("why");
    // Each row needs only the given phrase somewhere in the error text, not the whole message.
    QTest::newRow("not json") << QByteArray("{") << "not valid JSON";
    QTest::newRow("no list") << QByteArray("{}") << "no \"diagnoses\" list";
    QTest::newRow("no remedy") << QByteArray(R"({"diagnoses":[{"id":"a","regexes":["x"],"cause":"c."}]})")
                               << "entry a lacks";
    QTest::newRow("bad regex")
        << QByteArray(R"({"diagnoses":[{"id":"a","regexes":["(x"],"cause":"c.","remedy":"r."}]})")
        << "entry a: invalid regex";
    QTest::newRow("twice")
        << QByteArray(R"({"diagnoses":[{"id":"a","regexes":["x"],"cause":"c.","remedy":"r."},)"
                      R"({"id":"a","regexes":["y"],"cause":"c.","remedy":"r."}]})")
        << "entry a appears twice";
    // aapt outside 1 and 2 is rejected by the loader itself.
    QTest::newRow("aapt 3")
        << QByteArray(R"({"diagnoses":[{"id":"a","regexes":["x"],"cause":"c.","remedy":"r.","aapt":3}]})")
        << "entry a: aapt must be 1 or 2";
}

void TestDiagnoses::badBases()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, why);
    QString error;
    // fromJson returns null on failure and fills the error string.
    QVERIFY(!QVDiagnosisBase::fromJson(json, &error));
    QVERIFY2(error.contains(why), qPrintable(error));
}

void TestDiagnoses::threadedDiagnoserAgrees()
{
    // Loads the same committed base from its path instead of taking m_base.
    QVLogDiagnoser diagnoser(QStringLiteral(APKDESK_SOURCE_DIR "/resources/diagnoses.json"));
    const QString apostrophe = readLog(QStringLiteral("apostrophe.log"));
    const QString heap = readLog(QStringLiteral("java-heap.log"));
    diagnoser.openWindow(1);
    for (qsizetype i = 0; i < apostrophe.size(); i += 100)
        diagnoser.feed(apostrophe.mid(i, 100));
    // Answered on this thread, through its event loop.
    QList<QVDiagnosisHit> first;
    bool answered = false;
    // The callback is tied to this object and delivered through its event loop, so first and
    // answered change only once the loop runs.
    diagnoser.closeWindow(1, QStringLiteral("shakaapktool"), true, this, [&](const QList<QVDiagnosisHit> &hits) {
        first = hits;
        answered = true;
    });
    // reset and window 2 come after window 1 was closed, so window 1's answer must not be lost or
    // mixed with the heap text.
    diagnoser.reset();
    diagnoser.openWindow(2);
    diagnoser.feed(heap);
    // Blocks until the answer arrives; java-heap still passes the signapk filter.
    const QList<QVDiagnosisHit> second = diagnoser.closeWindowAndWait(2, QStringLiteral("signapk"), true);
    QCOMPARE(ids(second), QStringList{QStringLiteral("java-heap")});
    // QTRY_VERIFY runs the event loop until the callback fires or its timeout runs out.
    QTRY_VERIFY(answered);
    QCOMPARE(ids(first), QStringList{QStringLiteral("unescaped-apostrophe")});
    // The threaded result fed in 100-character pieces must point at the same line as a whole-text
    // scan.
    QCOMPARE(first.first().lineNumber, scanWhole(apostrophe).first().lineNumber);

    // A base that cannot be read diagnoses nothing, and still answers.
    QVLogDiagnoser none(QStringLiteral("/nonexistent/diagnoses.json"));
    none.openWindow(1);
    none.feed(apostrophe);
    QVERIFY(none.closeWindowAndWait(1, QString(), true).isEmpty());
}

// Supplies a main with a QCoreApplication, whose event loop the queued callback needs; the moc
// include is required because a Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestDiagnoses)
#include "tst_diagnoses.moc"
