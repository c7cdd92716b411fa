/*
 * Checks how QVWraskUtils reads the permission catalogue, a JSON file whose PermissList array
 * holds records keyed by Key, into a table of title, memo and level. A file that cannot be read
 * gives an empty table and a problem text instead. Inside the app the file is read at the first
 * look-up after initToolPath, and its problem is handed out once. The shipped catalogue is checked
 * for size and filled fields, and the JSON top-level parser is tested on its own.
 */
#include "catalogue/app_config.h"
#include "catalogue/json_utils.h"
#include "catalogue/wrask_utils.h"
#include "common/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class TestPermissionCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void readsRecords();
    void brokenFilesGiveEmptyTable_data();
    void brokenFilesGiveEmptyTable();
    void strayByteCostsOnlyItsCharacter();
    void jsonParseTopLevel_data();
    void jsonParseTopLevel();
    void shippedCatalogueIsComplete();
    void switchStartsOff();
    void readOnFirstUseAndProblemSaidOnce(); // after switchStartsOff: it needs nothing read yet

private:
    // Every call rewrites the same permission.cfg in m_tmp, so a test sees only its last write;
    // the path is returned for the reader.
    QString write(const QByteArray &bytes)
    {
        const QString path = m_tmp.filePath(QStringLiteral("permission.cfg"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }
    QTemporaryDir m_tmp;
};

void TestPermissionCatalogue::readsRecords()
{
    // Of six entries three keys survive: the later p.A replaces the first, and the record without
    // a Key and the bare string are skipped.
    const QString path = write(R"({"Other": 1, "PermissList": [
        {"Key": "p.A", "Title": "first", "Memo": "m1", "Level": "normal"},
        {"Key": "p.B", "Memo": "no title", "Level": 3, "Extra": true},
        {"Key": "p.A", "Title": "later wins", "Memo": "m2", "Level": "dangerous"},
        {"Title": "no key"}, "not a record",
        {"Key": "p.ü", "Title": "Ünïcode", "Memo": "m", "Level": "x"}]})");
    const auto table = QVWraskUtils::readPermissionTable(path);
    QCOMPARE(table.size(), 3);
    QCOMPARE(table.value("p.A").title(), QStringLiteral("later wins"));
    QCOMPARE(table.value("p.A").level(), QStringLiteral("dangerous"));
    // A missing Title stays a null string, not an empty one.
    QVERIFY(table.value("p.B").title().isNull());
    QCOMPARE(table.value("p.B").memo(), QStringLiteral("no title"));
    // A number in Level is read as its text, "3", and unknown members such as Extra are ignored.
    QCOMPARE(table.value("p.B").level(), QStringLiteral("3"));
    QCOMPARE(table.value(QStringLiteral("p.ü")).title(), QStringLiteral("Ünïcode"));
    QVERIFY(!table.contains("P.A")); // lookups are case-sensitive
}

void TestPermissionCatalogue::brokenFilesGiveEmptyTable_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty list") << QByteArray(R"({"PermissList": []})");
    QTest::newRow("malformed") << QByteArray(R"({"PermissList": [{"Key": "a",}]})");
    QTest::newRow("list is no array") << QByteArray(R"({"PermissList": {"Key": "a"}})");
    QTest::newRow("wrong member case") << QByteArray(R"({"permisslist": [{"Key": "a"}]})");
    QTest::newRow("top-level array") << QByteArray(R"([{"Key": "a"}])");
}

void TestPermissionCatalogue::brokenFilesGiveEmptyTable()
{
    QFETCH(QByteArray, bytes);
    // Preset to a non-null value, so the null compare below shows that the reader clears it on
    // success.
    QString problem = QStringLiteral("stale");
    QVERIFY(QVWraskUtils::readPermissionTable(write(bytes), &problem).isEmpty());
    // An empty list is a readable catalogue; everything else says why it is not.
    QCOMPARE(problem.isNull(), bytes.contains("[]"));
    if (!problem.isNull())
        QVERIFY2(problem.startsWith(m_tmp.filePath(QStringLiteral("permission.cfg")) + " cannot be read: "), qPrintable(problem));
}

void TestPermissionCatalogue::strayByteCostsOnlyItsCharacter()
{
    QString problem;
    // The lone \xe9 is not valid UTF-8 and becomes the replacement character U+FFFD; the rest of
    // the file still parses and no problem is reported.
    const auto table = QVWraskUtils::readPermissionTable(
        write("{\"PermissList\": [{\"Key\": \"p.A\", \"Memo\": \"caf\xe9\"}, {\"Key\": \"p.B\", \"Title\": \"t\"}]}"),
        &problem);
    QCOMPARE(table.size(), 2);
    QCOMPARE(table.value("p.A").memo(), QString::fromUtf8("caf\xEF\xBF\xBD"));
    QCOMPARE(table.value("p.B").title(), QStringLiteral("t"));
    QVERIFY(problem.isNull());
}

void TestPermissionCatalogue::readOnFirstUseAndProblemSaidOnce()
{
    QTemporaryDir res;
    QVWraskUtils::setResourceFolder(res.path());
    QFile cfg(res.filePath(QStringLiteral("permission.cfg")));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write("{\"PermissList\": [{\"Key\": \"k\", \"Memo\": \"old\"}]}");
    cfg.close();
    // initToolPath only readies the look-up: the file is rewritten after it, and the look-up still
    // sees "new".
    QVWraskUtils::initToolPath();
    // Start-up does not read it: what is there at the first look-up counts.
    QVERIFY(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cfg.write("{\"PermissList\": [{\"Key\": \"k\", \"Memo\": \"new\"}]}");
    cfg.close();
    QCOMPARE(QVWraskUtils::permissionDic()->value("k").memo(), QStringLiteral("new"));
    // A readable file leaves no problem to take.
    QVERIFY(QVWraskUtils::takePermissionCatalogueProblem().isNull());

    QVERIFY(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cfg.write("{\"PermissList\": [");
    cfg.close();
    // A further initToolPath makes the next look-up read the file again, here a truncated one.
    QVWraskUtils::initToolPath();
    QVERIFY(QVWraskUtils::permissionDic()->isEmpty());
    const QString problem = QVWraskUtils::takePermissionCatalogueProblem();
    QVERIFY2(problem.startsWith("The permissions are not explained: " + cfg.fileName() + " cannot be read: "),
             qPrintable(problem));
    // The problem is handed out once; the second take finds nothing.
    QVERIFY(QVWraskUtils::takePermissionCatalogueProblem().isNull());

    QVERIFY(cfg.remove());
    // With the file removed, the text differs and names the resource folder instead.
    QVWraskUtils::initToolPath();
    QVERIFY(QVWraskUtils::permissionDic()->isEmpty());
    QCOMPARE(QVWraskUtils::takePermissionCatalogueProblem(),
             "The permissions are not explained: permission.cfg is missing from the resource folder " + res.path() + ".");
}

void TestPermissionCatalogue::jsonParseTopLevel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Only an object or an array at the top level counts as valid; a null QString is as invalid as
    // garbage.
    QTest::newRow("object") << R"({"a": [1, "x"]})" << true;
    QTest::newRow("array") << "[1, 2]" << true;
    QTest::newRow("string") << R"("x")" << false;
    QTest::newRow("number") << "3" << false;
    QTest::newRow("garbage") << "{" << false;
    QTest::newRow("absent") << QString() << false;
}

void TestPermissionCatalogue::jsonParseTopLevel()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(QVJsonUtils::jsonParse(text).isValid(), valid);
}

void TestPermissionCatalogue::shippedCatalogueIsComplete()
{
    // APKDESK_SOURCE_DIR is a string-literal macro joined to the relative path.
    QFile f(QStringLiteral(APKDESK_SOURCE_DIR "/resources/permission.cfg"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    const auto list = doc.object().value("PermissList").toArray();
    const auto table = QVWraskUtils::readPermissionTable(f.fileName());
    // Duplicate keys collapse in the table, so equal sizes mean every key in the file is unique.
    QCOMPARE(table.size(), list.size()); // unique keys
    QVERIFY2(table.size() > 150, "the catalogue should cover the whole platform list");
    for (const char *key : {"android.permission.INTERNET", "android.permission.CAMERA",
                            "android.permission.POST_NOTIFICATIONS", "android.permission.READ_MEDIA_IMAGES",
                            "com.android.alarm.permission.SET_ALARM"}) {
        const auto p = table.value(QString::fromLatin1(key));
        QVERIFY2(!p.title().isEmpty() && !p.memo().isEmpty() && !p.level().isEmpty(), key);
    }
    // Beyond the sampled keys, every record must have all three fields filled.
    for (const auto &p : table)
        QVERIFY2(!p.title().isEmpty() && !p.memo().isEmpty() && !p.level().isEmpty(), qPrintable(p.key()));
    QCOMPARE(table.value("android.permission.CAMERA").level(), QStringLiteral("dangerous"));
    QCOMPARE(table.value("android.permission.INTERNET").level(), QStringLiteral("normal"));
}

void TestPermissionCatalogue::switchStartsOff()
{
    QVERIFY(!QVAppConfig::isPermissionSwitch());
    QVAppConfig::setPermissionSwitch(true);
    QVERIFY(QVAppConfig::isPermissionSwitch());
    // Before initToolPath there is no table at all, a null pointer rather than an empty one.
    QVERIFY(!QVWraskUtils::permissionDic()); // nothing read before the tool paths are set up
    QVWraskUtils::setResourceFolder(m_tmp.path());
    write(R"({"PermissList": [{"Key": "k", "Title": "t", "Memo": "m", "Level": "l"}]})");
    // With m_tmp as the resource folder, the table now exists and holds the one record written
    // there.
    QVWraskUtils::initToolPath();
    QVERIFY(QVWraskUtils::permissionDic());
    QCOMPARE(QVWraskUtils::permissionDic()->value("k").memo(), QStringLiteral("m"));
}

QTEST_GUILESS_MAIN(TestPermissionCatalogue)
#include "tst_permission_catalogue.moc"
