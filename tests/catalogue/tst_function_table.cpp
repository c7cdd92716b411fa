/*
 * Checks the tool registry and function table that QVWraskUtils builds from a resource folder,
 * using a folder whose path holds a space and a single quote. Before every test, init points the
 * catalogue at that folder and rebuilds the tool paths and then the functions, so a test that
 * swaps folders or the apktool choice does not leak into the next one. Expected strings are built
 * with q(), the quoting the catalogue must apply, and command lines are compared whole through
 * QVConsoleSession, spaces included. Further tests cover files left out of the folder, start-up
 * defaults and lookups of names the table does not know.
 */
#include "catalogue/app_config.h"
#include "catalogue/catalogue_setup.h"
#include "catalogue/command.h"
#include "catalogue/console_session.h"
#include "catalogue/radio_func.h"
#include "catalogue/wrask_utils.h"
#include "common/test_support.h"

#include <QTest>

// The registry and function table against a resource folder whose path holds a space and
// a single quote, so every tool path must travel as a quoted shell word.
class TestFunctionTable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void markers();
    void registryPrefixes();
    void tableShape();
    void commandLines_data();
    void commandLines();
    void apktoolChoiceChangesDecodeAndBuildOnly();
    void missingFilesShowAsNull();
    void eachNeededFileIsMissedAlone_data();
    void eachNeededFileIsMissedAlone();
    void startUpSetsTheDefaults();
    void lookupsOfUnknownNames();
    void descriptorBasics();

private:
    // Turns a file under the resource folder into one single-quoted shell word, each embedded
    // quote written as '\'' (close, escaped quote, reopen); "aapt" becomes '<tmp>/res
    // dir/it'\''s/aapt'.
    QString q(const QString &relative) const
    {
        QString s = m_res + QLatin1Char('/') + relative;
        // The replacement runs before the outer quotes are added, or they would be escaped too.
        s.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        return QLatin1Char('\'') + s + QLatin1Char('\'');
    }
    QTemporaryDir m_tmp;
    QString m_res;
};

void TestFunctionTable::initTestCase()
{
    // Made once for the whole case inside m_tmp, so it goes away with the test object.
    m_res = m_tmp.path() + QStringLiteral("/res dir/it's");
    TestSupport::fakeResourceFolder(m_res);
}

void TestFunctionTable::init()
{
    // Order matters: tool paths are resolved from the folder, and the functions take their
    // commands from the tools, the same three calls in the same order as in the tests that swap
    // folders.
    QVWraskUtils::setResourceFolder(m_res);
    QVWraskUtils::initToolPath();
    QVWraskUtils::initFunc();
}

void TestFunctionTable::markers()
{
    const QString start = QVWraskUtils::splitStartTag();
    const QString end = QVWraskUtils::splitEndTag();
    // Worked lengths: start is 1 + 56 + 5 + 57 + 1 = 120 characters, end is 1 + 58 + 3 + 58 + 1 =
    // 121.
    QCOMPARE(start.size(), 120);
    QCOMPARE(end.size(), 121);
    QCOMPARE(start, "\n" + QString(56, '-') + "START" + QString(57, '-') + "\n");
    QCOMPARE(end, "\n" + QString(58, '-') + "END" + QString(58, '-') + "\n");
}

void TestFunctionTable::registryPrefixes()
{
    // Each pair maps a tool name to its command prefix: jars get "java -jar ", scripts "sh ",
    // binaries only a leading space, and signapk's prefix already carries certificate and key. The
    // list is compared whole, so order and every space count.
    const QList<QPair<QString, QString>> expected{
        {"shakaapktool", "java -jar " + q("shakaapktool.jar")},
        {"apktool", "java -jar " + q("apktool.jar")},
        {"jdgui", "java -jar " + q("jd-gui.jar")},
        {"zipalign", " " + q("zipalign")},
        {"aapt", " " + q("aapt")},
        {"class2smali", "sh " + q("class2smali.sh")},
        {"dex2jar", "sh " + q("dex2jar/d2j-dex2jar.sh")},
        {"axmlprinter2", "java -jar " + q("axmlprinter2.jar")},
        {"signapk", "java -jar " + q("signapk.jar") + "  " + q("testkey.x509.pem") + "  " + q("testkey.pk8") + " "},
    };
    QCOMPARE(QVWraskUtils::toolRegistry(), expected);
}

void TestFunctionTable::tableShape()
{
    // The order is the table's own, not numeric: func10 is absent and func50 comes last.
    const QStringList keys{"func1", "func2", "func3", "func4", "func5", "func6", "func7", "func8", "func9", "func11", "func50"};
    QCOMPARE(QVWraskUtils::functionKeys(), keys);
    // IDs are 11 times the number for func1 to func11 (func11 gives 121), while func50 keeps 50.
    const QList<qint64> ids{11, 22, 33, 44, 55, 66, 77, 88, 99, 121, 50};
    // "/" stands for a folder; an empty string among the out types means the function writes no
    // file, as for func6 and func50.
    const QList<QStringList> ins{{"apk"}, {"/"}, {"apk"}, {"apk"}, {"dex", "apk"}, {"jar", "class"}, {"apk"}, {"apk"}, {"class", "/"}, {"apk"}, {"apk"}};
    const QList<QStringList> outs{{"/"}, {"apk"}, {"apk"}, {"apk"}, {"jar"}, {""}, {"/"}, {"xml"}, {"/"}, {"apk"}, {""}};
    // The tag is what the target name gets after a dash, as game-O/ in commandLines; functions
    // without an output file have none.
    const QStringList tags{"O", "R", "S", "Z", "d2j", "", "dex", "AndroidManifest", "smali", "F", ""};
    for (int i = 0; i < keys.size(); ++i) {
        const auto f = QVWraskUtils::radioFuncWithKey(keys[i]);
        QVERIFY(f);
        QCOMPARE(f->funcName(), keys[i]);
        QCOMPARE(f->funcID(), ids[i]);
        QCOMPARE(*f->funcInType(), ins[i]);
        QCOMPARE(*f->funcOutType(), outs[i]);
        QCOMPARE(f->funcCmd()->outTag(), tags[i]);
        // Every command keeps the literal {in} as its input path; the real source reaches the line
        // only through the session.
        QCOMPARE(f->funcCmd()->inPath(), QStringLiteral("{in}"));
    }
    QCOMPARE(QVWraskUtils::radioFuncWithKey("func6")->funcCmd()->outPath(), QStringLiteral(""));
    // func9 carries two extra resource files as parameters, quoted the same way as the registry
    // prefixes.
    QCOMPARE(QVWraskUtils::radioFuncWithKey("func9")->funcCmd()->inParam(), q("dx.jar"));
    QCOMPARE(QVWraskUtils::radioFuncWithKey("func9")->funcCmd()->outParam(), q("shakaapktool.jar"));
}

void TestFunctionTable::commandLines_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("apktool");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");

    // The source path holds a space, so srcW is the same path as one quoted word.
    const QString apk = QStringLiteral("/Users/dev/My Apps/game.apk");
    const QString srcW = QStringLiteral("'/Users/dev/My Apps/game.apk'");
    // Only func1 and func2 depend on the apktool choice, so only they get a row per tool; the
    // other rows pass apktool without effect on their lines.
    for (const char *t : {"shakaapktool", "apktool"}) {
        const QString tool = QString::fromLatin1(t);
        // game.apk with tag O and folder output gives the sibling folder game-O/, trailing slash
        // included.
        QTest::addRow("func1 %s", qPrintable(tool)) << "func1" << tool << apk
            << "java -jar " + q(tool + ".jar") + " d -f " + srcW + " -o '/Users/dev/My Apps/game-O/'";
        QTest::addRow("func2 %s", qPrintable(tool)) << "func2" << tool << "/Users/dev/My Apps/game-O"
            << "java -jar " + q(tool + ".jar") + " b '/Users/dev/My Apps/game-O' -o "; // no such folder: no target
    }
    // Spaces are compared exactly, so the runs of blanks here are part of the expected line.
    QTest::newRow("func3") << "func3" << "apktool" << apk
        << "java -jar " + q("signapk.jar") + "  " + q("testkey.x509.pem") + "  " + q("testkey.pk8") + "   " + srcW
               + "  '/Users/dev/My Apps/game-S.apk'";
    QTest::newRow("func4") << "func4" << "apktool" << apk
        << " " + q("zipalign") + " -f -v 4 " + srcW + "  '/Users/dev/My Apps/game-Z.apk'";
    QTest::newRow("func5") << "func5" << "apktool" << "/Users/dev/My Apps/classes.dex"
        << "sh " + q("dex2jar/d2j-dex2jar.sh") + " --force '/Users/dev/My Apps/classes.dex' -o '/Users/dev/My Apps/classes-d2j.jar'";
    QTest::newRow("func6") << "func6" << "apktool" << "/Users/dev/My Apps/game-d2j.jar"
        << "java -jar " + q("jd-gui.jar") + "  '/Users/dev/My Apps/game-d2j.jar'  ";
    // unzip is not in the registry and comes back by its bare name; the glob is quoted so the
    // shell does not expand it before unzip sees it.
    QTest::newRow("func7") << "func7" << "apktool" << apk
        << "unzip  " + srcW + " 'classes*.dex' -d '/Users/dev/My Apps/game-dex/'";
    // The printer writes to standard output, so the target is reached by a redirect; tag
    // AndroidManifest and out type xml give game-AndroidManifest.xml.
    QTest::newRow("func8") << "func8" << "apktool" << apk
        << "java -jar " + q("axmlprinter2.jar") + "  " + srcW + " > '/Users/dev/My Apps/game-AndroidManifest.xml'";
    QTest::newRow("func9") << "func9" << "apktool" << "/Users/dev/My Apps/Main.class"
        << "sh " + q("class2smali.sh") + " " + q("dx.jar") + " '/Users/dev/My Apps/Main.class' "
               + q("shakaapktool.jar") + " '/Users/dev/My Apps/Main-smali/'";
    // func50 has no output file, so nothing but blanks follows the source.
    QTest::newRow("func50") << "func50" << "apktool" << apk
        << " " + q("aapt") + " dump badging " + srcW + "  ";
}

void TestFunctionTable::commandLines()
{
    QFETCH(QString, key);
    QFETCH(QString, apktool);
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // A fresh session per row; switchApktool is static and acts on the shared table, which is why
    // it can come after switchFunction.
    QVConsoleSession session;
    QVERIFY(session.switchFunction(key));
    QVConsoleSession::switchApktool(apktool);
    session.setSourcePath(source);
    QCOMPARE(session.commandLine(), expected);
}

void TestFunctionTable::apktoolChoiceChangesDecodeAndBuildOnly()
{
    // Retargets func1 and func2 only: func9 still takes shakaapktool.jar as its out param and
    // class2smali as its tool.
    QVConsoleSession::switchApktool(QStringLiteral("apktool"));
    QCOMPARE(QVWraskUtils::radioFuncWithKey("func1")->funcCmd()->toolName(), QStringLiteral("apktool"));
    QCOMPARE(QVWraskUtils::radioFuncWithKey("func2")->funcCmd()->toolName(), QStringLiteral("apktool"));
    QCOMPARE(QVWraskUtils::radioFuncWithKey("func9")->funcCmd()->outParam(), q("shakaapktool.jar"));
    QCOMPARE(QVWraskUtils::radioFuncWithKey("func9")->funcCmd()->toolName(), QStringLiteral("class2smali"));
}

void TestFunctionTable::missingFilesShowAsNull()
{
    QTemporaryDir dir;
    // The second argument names files to leave out of the new folder, as
    // eachNeededFileIsMissedAlone checks.
    TestSupport::fakeResourceFolder(dir.path(), {"jd-gui.jar", "testkey.x509.pem", "dx.jar", "apksigner"});
    QVWraskUtils::setResourceFolder(dir.path());
    QVWraskUtils::initToolPath();
    QVWraskUtils::initFunc();
    // A missing jar shows as a bare (null) after the prefix, without quotes.
    QCOMPARE(QVWraskUtils::toolCommandWithToolName("jdgui"), QStringLiteral("java -jar (null)"));
    // The missing certificate drops itself and the key after it.
    QCOMPARE(QVWraskUtils::toolCommandWithToolName("signapk"),
             "java -jar '" + dir.path() + "/signapk.jar' ");
    // Quoted, so that the script runs and says which file is missing.
    QCOMPARE(QVWraskUtils::radioFuncWithKey("func9")->funcCmd()->inParam(), QStringLiteral("'(null)'"));
    // Reports by function key and names only the needed files that are absent, relative to the
    // folder; func1 needs none of the four left out, and apksigner concerns func11 alone.
    QCOMPARE(QVWraskUtils::missingToolFiles("func9"), QStringList{"dx.jar"});
    QCOMPARE(QVWraskUtils::missingToolFiles("func3"), QStringList{"testkey.x509.pem"});
    QVERIFY(QVWraskUtils::missingToolFiles("func1").isEmpty());
    QCOMPARE(QVWraskUtils::missingToolFiles("func11"), QStringList{"apksigner"});
}

void TestFunctionTable::eachNeededFileIsMissedAlone_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("file");
    // Written out here, not read from the catalogue's table, so a wrong row shows.
    const QList<QPair<QString, QStringList>> needs{
        {"func1", {"shakaapktool.jar"}},
        {"func2", {"shakaapktool.jar"}},
        {"func3", {"signapk.jar", "testkey.x509.pem", "testkey.pk8"}},
        {"func4", {"zipalign"}},
        {"func5", {"dex2jar/d2j-dex2jar.sh"}},
        {"func6", {"jd-gui.jar"}},
        {"func8", {"axmlprinter2.jar"}},
        {"func9", {"class2smali.sh", "dx.jar", "shakaapktool.jar"}},
        {"func11", {"apksigner"}},
        {"func50", {"aapt"}},
    };
    // One row per needed file, named after the pair, so a failure points at one function and one
    // file.
    for (const auto &[key, files] : needs) {
        for (const QString &file : files)
            QTest::addRow("%s without %s", qPrintable(key), qPrintable(file)) << key << file;
    }
}

void TestFunctionTable::eachNeededFileIsMissedAlone()
{
    QFETCH(QString, key);
    QFETCH(QString, file);
    QTemporaryDir dir;
    // Only this one file is left out; the next line makes sure it really is absent.
    TestSupport::fakeResourceFolder(dir.path(), {file});
    QVERIFY(!QFileInfo::exists(dir.filePath(file)));
    QVWraskUtils::setResourceFolder(dir.path());
    QVWraskUtils::initToolPath();
    QVWraskUtils::initFunc();
    // Exactly one name back: the file is seen as needed, and no other need of the key is reported.
    QCOMPARE(QVWraskUtils::missingToolFiles(key), QStringList{file});
    // Unzip is the host's: it needs nothing from the folder.
    QVERIFY(QVWraskUtils::missingToolFiles("func7").isEmpty());
}

void TestFunctionTable::startUpSetsTheDefaults()
{
    // Switched off first, so the check below shows that run() turns it on.
    QVAppConfig::setPermissionSwitch(false);
    QVCatalogueSetup::run();
    QCOMPARE(QVCatalogueSetup::defaultFunction(), QStringLiteral("func1"));
    // The default function must exist in the table, not only have a name.
    QVERIFY(QVWraskUtils::radioFuncWithKey(QVCatalogueSetup::defaultFunction()));
    QCOMPARE(QVWraskUtils::radioFuncWithKey("func1")->funcCmd()->toolName(), QStringLiteral("shakaapktool"));
    QCOMPARE(QVWraskUtils::radioFuncWithKey("func2")->funcCmd()->toolName(), QStringLiteral("shakaapktool"));
    QVERIFY(QVAppConfig::isPermissionSwitch());
    QVERIFY(QVConsoleSession::apktools().contains(QVCatalogueSetup::defaultApktool()));
    // A second start-up builds the table afresh from the folder it is pointed at.
    QVConsoleSession::switchApktool(QStringLiteral("apktool"));
    QVCatalogueSetup::run();
    QCOMPARE(QVWraskUtils::radioFuncWithKey("func1")->funcCmd()->toolName(), QStringLiteral("shakaapktool"));
}

void TestFunctionTable::lookupsOfUnknownNames()
{
    // Names missing from the registry come back unchanged, the empty name included, which is how
    // unzip stays bare in func7's line.
    QCOMPARE(QVWraskUtils::toolCommandWithToolName("unzip"), QStringLiteral("unzip"));
    QCOMPARE(QVWraskUtils::toolCommandWithToolName("dx"), QStringLiteral("dx"));
    QCOMPARE(QVWraskUtils::toolCommandWithToolName(""), QStringLiteral(""));
    // func10 is not in the table even though func11 is, and an empty key finds nothing.
    for (const char *key : {"func0", "func10", ""})
        QVERIFY(!QVWraskUtils::radioFuncWithKey(QString::fromLatin1(key)));
    QCOMPARE(QVWraskUtils::radioFuncWithKey("func50")->funcID(), 50);
    // Folder, name and extension are joined with a dot, the name's leading slash serving as
    // separator; a file that does not exist gives a null string, not an empty one.
    QCOMPARE(QVWraskUtils::pathForResource("/dex2jar/d2j-dex2jar", "sh"), m_res + "/dex2jar/d2j-dex2jar.sh");
    QVERIFY(QVWraskUtils::pathForResource("nothing", "jar").isNull());
}

void TestFunctionTable::descriptorBasics()
{
    // A factory-made descriptor defaults to apk in and folder out, and has no command until one is
    // set.
    const auto fresh = QVRadioFunc::radioFuncFactory(7, "x");
    QCOMPARE(*fresh->funcInType(), QStringList{"apk"});
    QCOMPARE(*fresh->funcOutType(), QStringList{"/"});
    QVERIFY(!fresh->funcCmd());
    const QVRadioFunc plain;
    // A default-constructed descriptor is named func0, a key the table does not hold.
    QCOMPARE(plain.funcName(), QStringLiteral("func0"));
    const QString d = QVWraskUtils::radioFuncWithKey("func1")->description();
    // Only the ends of the description are pinned: ID and name in brackets joined by plus signs at
    // the start, and "]]" at the close.
    QVERIFY2(d.startsWith("[11]+[func1]+["), qPrintable(d));
    QVERIFY(d.endsWith("]]"));
}

QTEST_GUILESS_MAIN(TestFunctionTable)
#include "tst_function_table.moc"
