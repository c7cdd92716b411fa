#include "common/test_support.h"
#include "inspector/apk_explore.h"
#include "apk/obfuscation_map.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>

// What an APK is made of, against the platform's own tools on every fixture: the resource
// table against `aapt2 dump resources`, XML members against `aapt2 dump xmltree`, member
// sizes against the zip's directory as unzip lists it, dex counts against dexdump; and the
// commands that show them.
class TestApkExplore : public QObject
{
    Q_OBJECT
private slots:
    void resourcesAgreeWithAapt2_data();
    void resourcesAgreeWithAapt2();
    void valuesByConfiguration();
    void xmlAgreesWithAapt2_data();
    void xmlAgreesWithAapt2();
    void sizesAgreeWithTheDirectory();
    void dexCountsAgreeWithDexdump();
    void obfuscationMapGivesOriginalNames();
    void commands_data();
    void commands();

private:
    // Lists every .apk directly in the fixtures folder, not in its subfolders, except
    // not-an-apk.apk, which is not a zip.
    static QStringList fixtureApks();
    // Passes no resources folder, waits up to 120000 ms, and reports a crash or kill as exit code
    // -1.
    TestSupport::ShellResult cli(const QStringList &args)
    {
        QProcess p;
        p.start(TestSupport::binDir() + "/apkdesk-cli", args);
        p.waitForFinished(120000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
};

QStringList TestApkExplore::fixtureApks()
{
    QStringList apks;
    for (const QString &name : QDir(TestSupport::fixturesDir()).entryList({"*.apk"}, QDir::Files))
        if (name != u"not-an-apk.apk")
            apks << TestSupport::fixture(name);
    return apks;
}

void TestApkExplore::resourcesAgreeWithAapt2_data()
{
    QTest::addColumn<QString>("apk");
    // Each row is named after the APK's file name.
    for (const QString &apk : fixtureApks())
        QTest::newRow(qPrintable(QFileInfo(apk).fileName())) << apk;
}

// Every resource by id and name, and the configurations that define it, in table order.
void TestApkExplore::resourcesAgreeWithAapt2()
{
    QFETCH(QString, apk);
    const auto dump = TestSupport::sh(QStringLiteral("aapt2 dump resources '%1'").arg(apk));
    QCOMPARE(dump.exitCode, 0);
    QStringList theirs;
    // A resource line is indented four spaces, with an eight-digit hex id and type/name. A value
    // line is indented six spaces and starts with its configuration in parentheses; the default
    // configuration shows as "()".
    static const QRegularExpression resource(QStringLiteral("^    resource (0x[0-9a-f]{8}) (\\S+)$"));
    static const QRegularExpression value(QStringLiteral("^      \\(([^)]*)\\) "));
    for (const QString &line : QString::fromUtf8(dump.out).split(u'\n')) {
        if (const auto m = resource.match(line); m.hasMatch())
            theirs << m.captured(1) + u' ' + m.captured(2);
        else if (const auto v = value.match(line); v.hasMatch())
            theirs << QStringLiteral("  (%1)").arg(v.captured(1));
    }
    const QVApkExplore::Resources table = QVApkExplore::resources(apk);
    QVERIFY2(table.error.isNull(), qPrintable(table.error));
    QStringList ours;
    for (const QVApkExplore::Resource &r : table.resources) {
        // The id is zero-padded to eight lowercase hex digits, so for example 0x7f0a0001 prints as
        // "0x7f0a0001 string/app_name", matching aapt2's form.
        ours << QStringLiteral("0x%1 %2/%3").arg(r.id, 8, 16, QLatin1Char('0')).arg(r.type, r.name);
        for (const QVApkExplore::Value &v : r.values)
            ours << QStringLiteral("  (%1)").arg(v.config);
    }
    // Guards against both sides being empty and passing the comparison trivially.
    QVERIFY(!ours.isEmpty());
    QCOMPARE(ours, theirs);
}

void TestApkExplore::valuesByConfiguration()
{
    // labels.apk: its name in three locales, one with a quote, a line break and a backslash.
    QVApkExplore::Resources t = QVApkExplore::resources(TestSupport::fixture("labels.apk"), "string");
    QCOMPARE(t.package, "com.example.labels");
    QCOMPARE(t.resources.size(), 1);
    QCOMPARE(t.resources.first().name, "app_name");
    QStringList values;
    for (const QVApkExplore::Value &v : t.resources.first().values)
        values << v.config + u'=' + v.text;
    // The default configuration is the empty string, so its entry begins with "=". The value keeps
    // its quotes and escapes its backslash, quotes and line break.
    QCOMPARE(values, (QStringList{"=\"Tom's a:'b \\\\ \\\"q\\\"\\nline2\"", "fr=\"L'appli\"", "zh-rCN=\"你好\""}));
    // One configuration only; another type only.
    t = QVApkExplore::resources(TestSupport::fixture("labels.apk"), QString(), "fr");
    QCOMPARE(t.resources.size(), 1);
    QCOMPARE(t.resources.first().values.size(), 1);
    t = QVApkExplore::resources(TestSupport::fixture("labels.apk"), "mipmap");
    QCOMPARE(t.resources.first().values.first().config, "mdpi-v4");
    // A reference by name: the adaptive icon's foreground names a drawable.
    QString why;
    // xml returns a null string on failure and puts the reason in why.
    const QString xml = QVApkExplore::xml(TestSupport::fixture("adaptive.apk"), "res/mipmap-anydpi-v26/ic_launcher.xml", &why);
    QVERIFY2(!xml.isNull(), qPrintable(why));
    QVERIFY2(QRegularExpression("android:drawable=\"@(drawable|mipmap|color)/\\w+\"").match(xml).hasMatch(), qPrintable(xml));
}

void TestApkExplore::xmlAgreesWithAapt2_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QString>("member");
    for (const QString &apk : fixtureApks()) {
        const auto list = TestSupport::sh(QStringLiteral("unzip -Z1 '%1'").arg(apk));
        // unzip -Z1 prints one member name per line; only the manifest and XML members under res/
        // become rows.
        for (const QString &m : QString::fromUtf8(list.out).split(u'\n', Qt::SkipEmptyParts))
            if (m == u"AndroidManifest.xml" || (m.startsWith(u"res/") && m.endsWith(u".xml")))
                QTest::newRow(qPrintable(QFileInfo(apk).fileName() + u':' + m)) << apk << m;
    }
}

// The same elements, nested the same way, with the same attributes in the same order; the
// values of string attributes the same.
void TestApkExplore::xmlAgreesWithAapt2()
{
    QFETCH(QString, apk);
    QFETCH(QString, member);
    const auto dump = TestSupport::sh(QStringLiteral("aapt2 dump xmltree --file '%1' '%2'").arg(member, apk));
    QCOMPARE(dump.exitCode, 0);
    QStringList theirs;
    // Element lines give their name. Attribute lines drop the Android namespace URI and the
    // resource id in parentheses, and capture a value only when it is quoted and followed by
    // "(Raw".
    static const QRegularExpression element(QStringLiteral("^( *)E: (\\S+) \\(line="));
    static const QRegularExpression attribute(
        QStringLiteral("^ *A: (?:http://schemas.android.com/apk/res/android:)?([^(=]+)(?:\\(0x[0-9a-f]+\\))?=(?:\"(.*)\" \\(Raw)?"));
    for (const QString &line : QString::fromUtf8(dump.out).split(u'\n')) {
        if (const auto m = element.match(line); m.hasMatch())
            theirs << QStringLiteral("E %1").arg(m.captured(2));
        else if (const auto a = attribute.match(line); a.hasMatch())
            theirs << QStringLiteral("A %1 %2").arg(a.captured(1), a.captured(2));
    }
    QString why;
    const QString text = QVApkExplore::xml(apk, member, &why);
    QVERIFY2(!text.isNull(), qPrintable(why));
    QStringList ours;
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        ours << QStringLiteral("E %1").arg(reader.name());
        for (const QXmlStreamAttribute &a : reader.attributes()) {
            // aapt2 quotes only string values; ours are all attribute text.
            const bool string = theirs.contains(QStringLiteral("A %1 %2").arg(a.name(), a.value()));
            ours << QStringLiteral("A %1 %2").arg(a.name(), string ? a.value().toString() : QString());
        }
    }
    // An error here means our text is not well-formed XML; the text is printed with the message.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString() + u'\n' + text));
    // Values aapt2 does not quote are compared by name only.
    for (QString &t : theirs)
        if (t.startsWith(u"A ") && !ours.contains(t))
            t = t.section(u' ', 0, 1) + u' ';
    QCOMPARE(ours, theirs);
}

void TestApkExplore::sizesAgreeWithTheDirectory()
{
    const QString apk = TestSupport::fixture("facts/multidex.apk");
    const QVApkExplore::Files files = QVApkExplore::files(apk);
    QVERIFY2(files.error.isNull(), qPrintable(files.error));
    // unzip -Zl: "-rw---- 2.0 fat SIZE bX defN STORED 20230101.000000 NAME" per member.
    const auto listing = TestSupport::sh(QStringLiteral("unzip -Zl '%1'").arg(apk));
    QHash<QString, QPair<quint64, quint64>> directory;
    // Captures the uncompressed size, the stored size and the name that follows the date and time.
    static const QRegularExpression line(QStringLiteral("^\\S+\\s+\\S+\\s+\\S+\\s+(\\d+)\\s+\\S+\\s+(\\d+)\\s+\\S+\\s+\\S+ \\S+ (.+)$"));
    for (const QString &l : QString::fromUtf8(listing.out).split(u'\n'))
        if (const auto m = line.match(l); m.hasMatch())
            directory.insert(m.captured(3), {m.captured(1).toULongLong(), m.captured(2).toULongLong()});
    // Both sides must list the same number of members before they are matched by name.
    QCOMPARE(files.members.size(), directory.size());
    quint64 size = 0;
    for (const QVApkExplore::Member &m : files.members) {
        QVERIFY2(directory.contains(m.name), qPrintable(m.name));
        QCOMPARE(m.size, directory.value(m.name).first);
        QCOMPARE(m.stored, directory.value(m.name).second);
        // Deflated at the highest level: never more than the bytes plus deflate's framing.
        QVERIFY(m.download > 0 && m.download <= m.size + 5 + m.size / 16000 * 5);
        size += m.size;
    }
    // files.size is the sum of the uncompressed sizes.
    QCOMPARE(files.size, size);
    // Folders hold what lies under them, their subfolders' members included.
    const auto res = std::find_if(files.folders.begin(), files.folders.end(), [](const auto &f) { return f.name == u"res/"; });
    QVERIFY(res != files.folders.end());
    quint64 under = 0;
    for (const QVApkExplore::Member &m : files.members)
        if (m.name.startsWith(u"res/"))
            under += m.size;
    QCOMPARE(res->size, under);
}

void TestApkExplore::dexCountsAgreeWithDexdump()
{
    QTemporaryDir dir;
    const QString apk = TestSupport::fixture("facts/multidex.apk");
    const QVApkExplore::Dex dex = QVApkExplore::dex(apk);
    QVERIFY2(dex.error.isNull(), qPrintable(dex.error));
    // More than two dex files are needed, so the check below can see classes2.dex in second place.
    QVERIFY(dex.files.size() > 2);
    // The platform's load order: classes.dex, classes2.dex, … classes10.dex.
    QCOMPARE(dex.files.first().member, "classes.dex");
    QCOMPARE(dex.files.at(1).member, "classes2.dex");
    qsizetype referenced = 0;
    for (const QVApkExplore::DexFile &f : dex.files) {
        // Extracts each dex member into the temporary folder, overwriting any earlier copy, so
        // dexdump can read it.
        QCOMPARE(TestSupport::sh(QStringLiteral("unzip -o -q '%1' '%2' -d '%3'").arg(apk, f.member, dir.path())).exitCode, 0);
        const auto header = TestSupport::sh(QStringLiteral("dexdump -f '%1/%2'").arg(dir.path(), f.member));
        // dexdump -f pads its field names to a fixed width, so the strings must match it exactly,
        // spaces included.
        QVERIFY(header.out.contains(QByteArray(QByteArray("method_ids_size     : ") + QByteArray::number(f.referencedMethods))));
        QVERIFY(header.out.contains(QByteArray(QByteArray("class_defs_size     : ") + QByteArray::number(f.classes))));
        referenced += f.referencedMethods;
    }
    // The package tree sums its subpackages: the top package holds every method referenced
    // in a class of its own.
    const auto com = std::find_if(dex.packages.begin(), dex.packages.end(), [](const auto &p) { return p.name == u"com"; });
    const auto example = std::find_if(dex.packages.begin(), dex.packages.end(), [](const auto &p) { return p.name == u"com.example.hello"; });
    QVERIFY(com != dex.packages.end() && example != dex.packages.end());
    // com defines no methods outside com.example.hello, so the two totals must be equal.
    QCOMPARE(com->definedMethods, example->definedMethods);
    // The package holds at least one class per dex file.
    QVERIFY(example->classes >= qsizetype(dex.files.size()));
    // The sum over the dex files must exceed what this one package alone references.
    QVERIFY(referenced > example->referencedMethods);
}

void TestApkExplore::obfuscationMapGivesOriginalNames()
{
    // An APK whose one class R8 renamed to a.a, and the map R8 wrote for it.
    QTemporaryDir dir;
    // Smali source for class a.a, with a field b and a method a.
    QDir().mkpath(dir.filePath("smali/a"));
    QFile smali(dir.filePath("smali/a/a.smali"));
    QVERIFY(smali.open(QIODevice::WriteOnly));
    smali.write(".class public La/a;\n.super Ljava/lang/Object;\n.field private b:I\n"
                ".method public a()V\n    .registers 1\n    return-void\n.end method\n");
    smali.close();
    const QString apk = dir.filePath("renamed.apk");
    // Assembles the dex file with the smali jar, then zips classes.dex alone into renamed.apk with
    // Python's zipfile, which stores members uncompressed by default.
    QCOMPARE(TestSupport::sh(QStringLiteral("cd '%1' && java -jar /usr/share/java/smali.jar a -o classes.dex smali && "
                                            "python3 -c \"import zipfile; zipfile.ZipFile('renamed.apk', 'w').write('classes.dex')\"")
                                 .arg(dir.path()))
                 .exitCode,
             0);
    QFile mapping(dir.filePath("mapping.txt"));
    QVERIFY(mapping.open(QIODevice::WriteOnly));
    // A class line reads "original -> renamed:" and member lines are indented; the method line
    // carries line ranges. One indented line that is no member and one unindented line that is no
    // class are included as well, yet two classes must still be read.
    mapping.write("# compiler: R8\ncom.example.login.LoginActivity -> a.a:\n"
                  "    int attempts -> b\n    1:4:void check(java.lang.String):20:23 -> a\n"
                  "    this line is no member\n"
                  "com.example.Gone -> b.b:\nnot a class line\n");
    mapping.close();

    QVObfuscationMap map;
    QFile read(mapping.fileName());
    QVERIFY(read.open(QIODevice::ReadOnly) && map.parse(read.readAll()));
    QCOMPARE(map.classCount(), 2);
    QCOMPARE(map.originalClass("a.a"), "com.example.login.LoginActivity");
    // An unknown class name comes back unchanged.
    QCOMPARE(map.originalClass("z.z"), "z.z");
    QCOMPARE(map.originalMember("a.a", "a"), "check");
    QCOMPARE(map.originalMember("a.a", "b"), "attempts");
    // Text with no class line at all makes parse return false.
    QVERIFY(!QVObfuscationMap().parse("just text\n"));

    const QVApkExplore::Dex plain = QVApkExplore::dex(apk);
    QVERIFY2(plain.error.isNull(), qPrintable(plain.error));
    QStringList names;
    for (const QVApkExplore::Package &p : plain.packages)
        names << p.name;
    // Without a map, the renamed class's package "a" is the only one.
    QCOMPARE(names, QStringList{"a"});
    const QVApkExplore::Dex mapped = QVApkExplore::dex(apk, &map);
    names.clear();
    for (const QVApkExplore::Package &p : mapped.packages)
        names << p.name;
    // With the map, the class moves to com.example.login, and each ancestor package is listed
    // before it.
    QCOMPARE(names, (QStringList{"com", "com.example", "com.example.login"}));
    QCOMPARE(mapped.renamedClasses, 1);
    // Index 2 is com.example.login, holding the one class and its one method.
    QCOMPARE(mapped.packages.at(2).classes, 1);
    QCOMPARE(mapped.packages.at(2).definedMethods, 1);
    const auto r = cli({"dex", apk, "--packages", "--mapping", mapping.fileName()});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("com.example.login"), r.out.constData());
}

void TestApkExplore::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says"); // in the output, or in the error for a failure
    const QString hello = TestSupport::fixture("hello.apk");
    QTest::newRow("files") << QStringList{"files", hello} << 0 << "classes.dex";
    QTest::newRow("files json") << QStringList{"files", hello, "--json"} << 0 << "\"downloadEstimate\"";
    QTest::newRow("dex") << QStringList{"dex", hello} << 0 << "classes.dex: version 035, 1 classes";
    QTest::newRow("dex of a bundle") << QStringList{"dex", TestSupport::fixture("facts/bundle.apks")} << 0
                                     << "splits/base-master.apk!classes.dex: version";
    QTest::newRow("dex packages json") << QStringList{"dex", hello, "--packages", "--json"} << 0 << "\"com.example.hello\"";
    QTest::newRow("resources of a type") << QStringList{"resources", hello, "string"} << 0 << "string/app_name";
    QTest::newRow("resources json") << QStringList{"resources", hello, "--config", "de", "--json"} << 0 << "\"config\": \"de\"";
    QTest::newRow("xml") << QStringList{"xml", hello, "AndroidManifest.xml"} << 0 << "<manifest ";
    // Status 1 marks a failure on the input; status 2 marks misuse of the command, such as two
    // APKs.
    QTest::newRow("no such member") << QStringList{"xml", hello, "res/none.xml"} << 1 << "the APK has no res/none.xml";
    QTest::newRow("not binary XML") << QStringList{"xml", hello, "classes.dex"} << 1 << "classes.dex: ";
    QTest::newRow("not an APK") << QStringList{"dex", TestSupport::fixture("not-an-apk.apk")} << 1 << "apkdesk-cli: ";
    QTest::newRow("no file") << QStringList{"files", "/nonexistent.apk"} << 1 << "no such file";
    QTest::newRow("two APKs") << QStringList{"dex", hello, hello} << 2 << "dex takes one APK";
}

void TestApkExplore::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    const auto r = cli(args);
    QCOMPARE(r.exitCode, exitCode);
    // The expected text is looked for in standard output on success, and in standard error
    // otherwise.
    const QByteArray shown = exitCode == 0 ? r.out : r.err;
    QVERIFY2(shown.contains(says.toUtf8()), shown.constData());
    // Rows run with --json must also print one JSON object.
    if (args.contains("--json")) {
        QJsonParseError e;
        QVERIFY(QJsonDocument::fromJson(r.out, &e).isObject());
    }
}

QTEST_GUILESS_MAIN(TestApkExplore)
#include "tst_apk_explore.moc"
