/*
 * Table-driven checks of the QVFileUtils path rules: the type code a type list gives, whether a
 * path fits a list, and the target path derived from a source, a type list and a tag. In type
 * lists "/" stands for a folder and an empty string for no output file. initTestCase makes folders
 * named like files, so the rows can show that an existing folder counts as a folder whatever its
 * name.
 */
#include "catalogue/file_utils.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestPathRules : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void chooseType_data();
    void chooseType();
    void match_data();
    void match();
    void target_data();
    void target();

private:
    QTemporaryDir m_tmp;
};

// Registered so QVTypeList can travel in QTest data columns.
Q_DECLARE_METATYPE(QVTypeList)

void TestPathRules::initTestCase()
{
    // mkpath creates game.apk and proj.old as directories, not files.
    QVERIFY(QDir(m_tmp.path()).mkpath(QStringLiteral("game.apk")));
    QVERIFY(QDir(m_tmp.path()).mkpath(QStringLiteral("proj.old")));
}

void TestPathRules::chooseType_data()
{
    QTest::addColumn<QVTypeList>("list");
    QTest::addColumn<qint64>("type");
    QTest::newRow("apk") << QVTypeList(QStringList{"apk"}) << qint64(1);
    QTest::newRow("dex apk") << QVTypeList(QStringList{"dex", "apk"}) << qint64(1);
    QTest::newRow("folder") << QVTypeList(QStringList{"/"}) << qint64(2);
    QTest::newRow("class and folder") << QVTypeList(QStringList{"class", "/"}) << qint64(0);
    // The codes are compared as raw numbers; a default-constructed QVTypeList is the absent case.
    QTest::newRow("absent") << QVTypeList() << qint64(0);
}

void TestPathRules::chooseType()
{
    QFETCH(QVTypeList, list);
    QFETCH(qint64, type);
    QCOMPARE(QVFileUtils::fileTypeWithFileExts(list), type);
}

void TestPathRules::match_data()
{
    const QString dir = m_tmp.path();
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVTypeList>("list");
    QTest::addColumn<bool>("matches");
    // Extensions match case-sensitively, and a path that does not exist is judged by its name
    // alone.
    QTest::newRow("upper-case extension") << "/x/GAME.APK" << QVTypeList(QStringList{"apk"}) << false;
    QTest::newRow("not yet existing apk") << "/nowhere/new.apk" << QVTypeList(QStringList{"apk"}) << true;
    // An existing folder fits only a list that has "/", whatever extension its name shows.
    QTest::newRow("folder named .apk, apk list") << dir + "/game.apk" << QVTypeList(QStringList{"apk"}) << false;
    QTest::newRow("folder named .apk, class+folder") << dir + "/game.apk" << QVTypeList(QStringList{"class", "/"}) << true;
    QTest::newRow("folder, empty list") << dir << QVTypeList(QStringList{}) << true;
    QTest::newRow("folder with trailing slash") << dir + "/proj.old/" << QVTypeList(QStringList{"/"}) << true;
    QTest::newRow("empty path") << "" << QVTypeList(QStringList{"apk"}) << false;
    // /x/.apk is a bare dot-name with no extension, while .x.apk has one.
    QTest::newRow("dot-file has no extension") << "/x/.apk" << QVTypeList(QStringList{"apk"}) << false;
    QTest::newRow("hidden with extension") << "/x/.x.apk" << QVTypeList(QStringList{"apk"}) << true;
    // An empty list accepts a folder but no file.
    QTest::newRow("file, empty list") << "/x/a.apk" << QVTypeList(QStringList{}) << false;
    QTest::newRow("second type") << "/x/classes.dex" << QVTypeList(QStringList{"dex", "apk"}) << true;
}

void TestPathRules::match()
{
    QFETCH(QString, path);
    QFETCH(QVTypeList, list);
    QFETCH(bool, matches);
    QCOMPARE(QVFileUtils::isPath(path, list), matches);
}

void TestPathRules::target_data()
{
    const QString dir = m_tmp.path();
    QTest::addColumn<QString>("source");
    QTest::addColumn<QVTypeList>("list");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("target");
    const QVTypeList apk(QStringList{"apk"});
    const QVTypeList folder(QStringList{"/"});
    // Only the last extension is replaced: a.b.apk with tag S gives a.b-S.apk; a name without one
    // simply gets the first type appended.
    QTest::newRow("only last extension") << "/x/a.b.apk" << apk << "S" << "/x/a.b-S.apk";
    QTest::newRow("no extension") << "/x/README" << apk << "S" << "/x/README-S.apk";
    // An existing folder made into a file keeps its whole name, proj.old-R.apk, but made into a
    // folder it loses the .old, proj-smali/.
    QTest::newRow("existing folder to file keeps extension") << dir + "/proj.old" << apk << "R" << dir + "/proj.old-R.apk";
    QTest::newRow("existing folder with slash to file") << dir + "/proj.old/" << apk << "R" << dir + "/proj.old-R.apk";
    QTest::newRow("existing folder to folder") << dir + "/proj.old" << folder << "smali" << dir + "/proj-smali/";
    QTest::newRow("missing source to folder") << "/no/such/thing.apk" << folder << "O" << "/no/such/thing-O/";
    // An empty first type means no output, so the target is an empty string, even for a folder
    // source.
    QTest::newRow("no output file") << "/x/a.apk" << QVTypeList(QStringList{""}) << "T" << "";
    QTest::newRow("no output, folder source") << dir << QVTypeList(QStringList{"/", ""}) << "T" << "";
    // Only the first type counts, so jar wins over zip.
    QTest::newRow("first type only") << "/x/c.dex" << QVTypeList(QStringList{"jar", "zip"}) << "d2j" << "/x/c-d2j.jar";
    QTest::newRow("absent list gives folder") << "/x/a.apk" << QVTypeList() << "O" << "/x/a-O/";
    // Trailing slashes are dropped before the name is split, and dots in parent folders are never
    // taken for an extension.
    QTest::newRow("trailing slashes on a missing path") << "/x/a.apk//" << folder << "O" << "/x/a-O/";
    QTest::newRow("dots in folder names stay") << "/x.y/z" << apk << "S" << "/x.y/z-S.apk";
}

void TestPathRules::target()
{
    QFETCH(QString, source);
    QFETCH(QVTypeList, list);
    QFETCH(QString, tag);
    QFETCH(QString, target);
    QCOMPARE(QVFileUtils::targetPathWithSourcePath(source, list, tag), target);
}

QTEST_GUILESS_MAIN(TestPathRules)
#include "tst_path_rules.moc"
