/*
 * Compares QVDexFile with the dexdump tool. initTestCase writes the smali sources and assembles
 * them into one dex with smali.jar, then keeps its bytes. Both fromReader and fromDexdump turn a
 * dex into the same line-per-item listing, which agreesWithDexdump compares with the table counts
 * from dexdump -f; its rows come from the assembled dex, an optional folder and every dex member
 * of the fixture APKs. The remaining tests change m_assembled's header or cut it short and check
 * the reader's answers, so initTestCase must have succeeded first.
 */
#include "apk/dex_file.h"
#include "apk/dex_header.h"
#include "apk/zip_archive.h"
#include "common/test_support.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

// The dex reader against Debian's dexdump, on a dex that smali assembles from the source
// below (every kind of member) and on every fixture APK's dex; and damaged files.
class TestDexFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void agreesWithDexdump_data();
    void agreesWithDexdump();
    void namesAndPackages();
    void damagedFilesNameTheTable_data();
    void damagedFilesNameTheTable();
    void truncatedAtEveryLength();

private:
    // Holds the smali tree, demo.dex and the extracted fixtureN.dex files; it lives as long as the
    // test object, so the paths in the data rows stay valid.
    QTemporaryDir m_tmp;
    QByteArray m_assembled; // the dex smali made from kSources
};

namespace {

// Each entry is a path under the smali folder and its text. The sources cover an interface, static
// and instance fields, a constant string with escapes, native and abstract methods, and a class
// with no package.
const char *const kSources[][2] = {
    {"com/example/demo/Shape.smali", R"(.class public interface abstract Lcom/example/demo/Shape;
.super Ljava/lang/Object;
.source "Shape.java"
.method public abstract area()D
.end method
)"},
    {"com/example/demo/Circle.smali", R"(.class public final Lcom/example/demo/Circle;
.super Ljava/lang/Object;
.implements Lcom/example/demo/Shape;
.implements Ljava/lang/Comparable;
.source "Circle.java"
.field public static final NAME:Ljava/lang/String; = "circle \u00e9\u4e2d\ud83d\ude00 \u0000end"
.field private static count:I
.field private final radius:D
.field protected tags:[Ljava/util/List;
.method public constructor <init>(D)V
    .registers 3
    invoke-direct {p0}, Ljava/lang/Object;-><init>()V
    iput-wide p1, p0, Lcom/example/demo/Circle;->radius:D
    return-void
.end method
.method static native nativeArea(D)D
.end method
.method private static helper(IJ[[Ljava/lang/String;)Ljava/lang/Object;
    .registers 5
    const/4 v0, 0x0
    return-object v0
.end method
.method public area()D
    .registers 5
    iget-wide v0, p0, Lcom/example/demo/Circle;->radius:D
    invoke-static {v0, v1}, Lcom/example/demo/Circle;->nativeArea(D)D
    move-result-wide v2
    return-wide v2
.end method
.method public compareTo(Ljava/lang/Object;)I
    .registers 2
    const/4 v0, 0x0
    return v0
.end method
)"},
    {"Loose.smali", R"(.class LLoose;
.super Ljava/lang/Object;
.method synthetic bridge varargs run([Ljava/lang/Object;)V
    .registers 2
    return-void
.end method
)"},
};

// Zero-padded to at least four hex digits: 0x1 becomes "0x0001", and 0x10019 stays "0x10019". Both
// listings go through it, so their widths agree.
QString hex(quint32 v)
{
    return QStringLiteral("0x%1").arg(v, 4, 16, QLatin1Char('0'));
}

// One line per class, field and method, the same from dexdump's listing and from ours.
QStringList fromDexdump(const QByteArray &listing)
{
    // The listing holds, for each class, a flags line, a class line, its interfaces, its fields
    // and methods, and a source line, in the order dexdump prints them.
    QStringList out;
    // Matches the line that opens a field or method, such as "    #0   : (in
    // Lcom/example/demo/Circle;)".
    static const QRegularExpression item(QStringLiteral("^ {4}#\\d+ +: \\(in "));
    static const QRegularExpression quoted(QStringLiteral("^ +(\\w[\\w ]*?) +: '(.*)'$"));
    static const QRegularExpression flags(QStringLiteral("^ +(?:Access flags|access) +: (0x[0-9a-f]+)"));
    static const QRegularExpression units(QStringLiteral("^ +insns size +: (\\d+) 16-bit"));
    static const QRegularExpression source(QStringLiteral("^ +source_file_idx +: (\\S+)"));
    // State carried from line to line. member holds a pending field or method line, because a
    // method's "insns size" line comes after its access line.
    QString section, klass, name, type, access, member;
    // Emits the pending member. It runs at each new section, item or source line, so a member with
    // no code line is written without a unit count.
    const auto flush = [&] {
        if (!member.isEmpty())
            out << member;
        member.clear();
    };
    for (const QString &line : QString::fromUtf8(listing).split(u'\n')) {
        QRegularExpressionMatch m;
        if (line.startsWith(u"Class #")) {
            flush();
            section = QStringLiteral("class");
        } else if (line.startsWith(u"  Interfaces")) {
            flush();
            section = QStringLiteral("interface");
        } else if (line.startsWith(u"  Static fields")) {
            flush();
            section = QStringLiteral("sfield");
        } else if (line.startsWith(u"  Instance fields")) {
            flush();
            section = QStringLiteral("ifield");
        } else if (line.startsWith(u"  Direct methods")) {
            flush();
            section = QStringLiteral("dmethod");
        } else if (line.startsWith(u"  Virtual methods")) {
            flush();
            section = QStringLiteral("vmethod");
        } else if ((m = source.match(line)).hasMatch()) {
            flush();
            out << QStringLiteral("source %1").arg(m.captured(1) == u"-1" ? QStringLiteral("-") : m.captured(1));
        } else if (item.match(line).hasMatch()) {
            flush();
            name.clear();
        } else if (section == u"interface" && line.startsWith(u"    #")) {
            out << QStringLiteral("interface ") + line.section(u'\'', 1, 1);
        } else if ((m = quoted.match(line)).hasMatch()) {
            const QString key = m.captured(1), value = m.captured(2);
            // The class line is written at the Superclass key, so it relies on the descriptor line
            // coming before it.
            if (key == u"Class descriptor")
                klass = value;
            else if (key == u"Superclass")
                out << QStringLiteral("class %1 super %2").arg(klass, value);
            else if (key == u"name")
                name = value;
            else if (key == u"type")
                type = value;
        } else if ((m = flags.match(line)).hasMatch()) {
            // The flags are parsed and reformatted through hex() so that padding does not differ
            // from the reader's side. Members use the name and type seen just before.
            access = hex(m.captured(1).toUInt(nullptr, 16));
            if (section == u"class")
                out << QStringLiteral("flags %1").arg(access);
            else
                member = QStringLiteral("%1 %2 %3 %4").arg(section, name, type, access);
        } else if ((m = units.match(line)).hasMatch()) {
            // A unit count goes only onto the pending member.
            member += u' ' + m.captured(1);
        }
    }
    // The last member has no following header to flush it.
    flush();
    return out;
}

QStringList fromReader(const QVDexFile &dex)
{
    QStringList out;
    for (const QVDexFile::ClassDef &c : dex.classes()) {
        // dexdump's order: the flags before the superclass.
        out << QStringLiteral("flags %1").arg(hex(c.accessFlags));
        // A class with no superclass gives an empty name after "super".
        out << QStringLiteral("class %1 super %2")
                   .arg(dex.typeDescriptor(c.type),
                        c.superclass == QVDexFile::kNoIndex ? QString() : dex.typeDescriptor(c.superclass));
        for (quint32 i : c.interfaces)
            out << QStringLiteral("interface ") + dex.typeDescriptor(i);
        const auto fields = [&](const char *kind, const QList<QVDexFile::Field> &list) {
            for (const QVDexFile::Field &f : list) {
                const QVDexFile::FieldRef r = dex.fieldRef(f.field);
                out << QStringLiteral("%1 %2 %3 %4")
                           .arg(QLatin1StringView(kind), dex.string(r.name), dex.typeDescriptor(r.type), hex(f.accessFlags));
            }
        };
        const auto methods = [&](const char *kind, const QList<QVDexFile::Method> &list) {
            for (const QVDexFile::Method &m : list) {
                const QVDexFile::MethodRef r = dex.methodRef(m.method);
                QString line = QStringLiteral("%1 %2 %3 %4")
                                   .arg(QLatin1StringView(kind), dex.string(r.name), dex.protoDescriptor(r.proto),
                                        hex(m.accessFlags));
                // Methods without code, such as abstract or native ones, get no count, matching
                // the dexdump side, which adds one only after an insns size line.
                if (m.codeOffset)
                    line += u' ' + QString::number(m.codeUnits);
                out << line;
            }
        };
        fields("sfield", c.staticFields);
        fields("ifield", c.instanceFields);
        methods("dmethod", c.directMethods);
        methods("vmethod", c.virtualMethods);
        // The source file is compared as a string index, not as its text.
        out << QStringLiteral("source %1").arg(c.sourceFile == QVDexFile::kNoIndex ? QStringLiteral("-")
                                                                                  : QString::number(c.sourceFile));
    }
    return out;
}

// Little-endian, in place; at + 3 must lie inside b.
void set32(QByteArray &b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

} // namespace

void TestDexFile::initTestCase()
{
    // The temporary folder must exist before any file is written or the assembler run.
    QVERIFY(m_tmp.isValid());
    const QString src = m_tmp.filePath("smali");
    for (const auto &[path, text] : kSources) {
        const QString file = src + u'/' + QLatin1StringView(path);
        // Creates the package folders, such as com/example/demo.
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const QString dex = m_tmp.filePath("demo.dex");
    // API 26 is passed to the assembler; namesAndPackages expects version 038 from the resulting
    // dex.
    const auto r = TestSupport::sh(QStringLiteral("java -jar /usr/share/java/smali.jar a --api 26 -o '%1' '%2'").arg(dex, src));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QFile f(dex);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Kept in memory for namesAndPackages, damagedFilesNameTheTable and truncatedAtEveryLength.
    m_assembled = f.readAll();
}

void TestDexFile::agreesWithDexdump_data()
{
    QTest::addColumn<QString>("dexFile");
    // The file was written by initTestCase, which runs before any data function.
    QTest::newRow("assembled") << m_tmp.filePath("demo.dex");
    // By hand, on real apps' dex files: APKDESK_TEST_DEX_DIR=folder.
    if (const QString extra = qEnvironmentVariable("APKDESK_TEST_DEX_DIR"); !extra.isEmpty())
        for (const QString &name : QDir(extra).entryList({"*.dex"}, QDir::Files))
            QTest::newRow(qPrintable(name)) << QDir(extra).filePath(name);
    // Every dex of every fixture APK.
    QDirIterator it(TestSupport::fixturesDir(), {"*.apk"}, QDir::Files, QDirIterator::Subdirectories);
    // Numbers the extracted files, so that members with the same name in different APKs do not
    // overwrite each other.
    int n = 0;
    while (it.hasNext()) {
        const QString apk = it.next();
        QVZipArchive zip;
        if (!zip.open(apk))
            continue;
        for (const QVZipArchive::Entry &e : zip.entries()) {
            // Only entries for which memberNumber returns non-zero are extracted.
            if (QVDexHeader::memberNumber(e.name) == 0)
                continue;
            const QString out = m_tmp.filePath(QStringLiteral("fixture%1.dex").arg(++n));
            QFile f(out);
            // An entry that cannot be written, or extracted within the 1 << 24 limit, gets no row.
            if (f.open(QIODevice::WriteOnly) && zip.extractTo(e, f, 1 << 24))
                QTest::newRow(qPrintable(QDir(TestSupport::fixturesDir()).relativeFilePath(apk) + u':' + e.name)) << out;
        }
    }
}

void TestDexFile::agreesWithDexdump()
{
    QFETCH(QString, dexFile);
    QFile f(dexFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVDexFile dex;
    QVERIFY2(dex.parse(f.readAll()), qPrintable(dex.error()));
    const auto listing = TestSupport::sh(QStringLiteral("dexdump '%1'").arg(dexFile));
    QCOMPARE(listing.exitCode, 0);
    // Compared line by line, so order as well as content must agree.
    QCOMPARE(fromReader(dex), fromDexdump(listing.out));
    const auto header = TestSupport::sh(QStringLiteral("dexdump -f '%1'").arg(dexFile));
    // Each name is the field that dexdump -f prints, paired with the reader's count.
    for (const auto &[field, count] : {QPair<const char *, quint32>{"string_ids_size", dex.stringCount()},
                                       {"type_ids_size", dex.typeCount()},
                                       {"proto_ids_size", dex.protoCount()},
                                       {"field_ids_size", dex.fieldCount()},
                                       {"method_ids_size", dex.methodCount()},
                                       {"class_defs_size", quint32(dex.classes().size())}}) {
        // Matches a line such as "string_ids_size : 42" and takes the number.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("%1 *: (\\d+)").arg(QLatin1StringView(field))).match(QString::fromUtf8(header.out));
        QVERIFY2(m.hasMatch(), field);
        QCOMPARE(m.captured(1).toUInt(), count);
    }
}

void TestDexFile::namesAndPackages()
{
    QVDexFile dex;
    QVERIFY2(dex.parse(m_assembled), qPrintable(dex.error()));
    // Seven methods: area in Shape, five in Circle (<init>, nativeArea, helper, area, compareTo)
    // and run in Loose.
    QCOMPARE(dex.version(), "038");
    QCOMPARE(dex.classes().size(), 3);
    QCOMPARE(dex.definedMethodCount(), 7);
    // Modified UTF-8: an encoded NUL and a character beyond the BMP as two surrogates.
    QStringList strings;
    for (quint32 i = 0; i < dex.stringCount(); ++i)
        strings << dex.string(i);
    // The value of Circle.NAME, with its NUL and its character beyond the BMP decoded.
    QVERIFY(strings.contains(QStringLiteral("circle \u00e9\u4e2d\U0001F600 ") + QChar(0) + QStringLiteral("end")));
    QCOMPARE(QVDexFile::javaName("Lcom/example/demo/Circle;"), "com.example.demo.Circle");
    QCOMPARE(QVDexFile::javaName("[[Ljava/lang/String;"), "java.lang.String[][]");
    QCOMPARE(QVDexFile::javaName("[I"), "int[]");
    QCOMPARE(QVDexFile::packageOf("Lcom/example/demo/Circle;"), "com.example.demo");
    // A class with no package gives an empty package name; an array descriptor gives a null one.
    QCOMPARE(QVDexFile::packageOf("LLoose;"), "");
    QVERIFY(QVDexFile::packageOf("[I").isNull());
}

void TestDexFile::damagedFilesNameTheTable_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("error");
    // Each row names a header offset, the 32-bit value written there little-endian, and a part of
    // the expected error. Offsets 88 and 96 hold the method and class counts, and offset 60 holds
    // the string table's offset.
    QTest::newRow("magic") << 0 << 0x0a786565u << "header at offset 0x0: no dex magic";
    QTest::newRow("version") << 4 << 0x00393930u << "version 099";
    QTest::newRow("byte order") << 40 << 0x78563412u << "header at offset 0x28: not little endian";
    QTest::newRow("method table past the end") << 88 << 0x10000000u << "method_ids at offset";
    QTest::newRow("string table past the end") << 60 << 0x7ffffff0u << "string_ids at offset 0x7ffffff0";
    QTest::newRow("class table past the end") << 96 << 0x01000000u << "class_defs at offset";
    QTest::newRow("type names no string") << -1 << 0x7fffffu << "type_ids at offset";
}

void TestDexFile::damagedFilesNameTheTable()
{
    QFETCH(int, at);
    QFETCH(quint32, value);
    QFETCH(QString, error);
    QByteArray bad = m_assembled;
    // Reads three bytes of the 32-bit type table offset at 68, then overwrites the first type's
    // string index with an index far beyond the string count.
    if (at < 0) // the first type's descriptor index, where the header says the types are
        at = int(quint8(bad[68]) | quint8(bad[69]) << 8 | quint8(bad[70]) << 16);
    set32(bad, at, value);
    QVDexFile dex;
    QVERIFY(!dex.parse(bad));
    // Every failure carries the same prefix, and no classes remain after it.
    QVERIFY2(dex.error().startsWith("damaged dex: ") && dex.error().contains(error), qPrintable(dex.error()));
    QVERIFY(dex.classes().isEmpty());
}

void TestDexFile::truncatedAtEveryLength()
{
    // Every cut is refused or read within bounds (the sanitizer builds see any read past).
    QVDexFile dex;
    // Offset 32 holds the file size, so it can be rewritten only once the cut keeps bytes 32 to
    // 35, that is from 36 bytes on.
    for (qsizetype n = 0; n < m_assembled.size(); ++n) {
        QByteArray cut = m_assembled.left(n);
        if (n >= 36)
            set32(cut, 32, quint32(n)); // the file size told to match
        // A cut the reader accepts still has every string read, so reads from the string data are
        // exercised too.
        if (dex.parse(cut))
            for (quint32 i = 0; i < dex.stringCount(); ++i)
                (void)dex.string(i);
    }
}

QTEST_GUILESS_MAIN(TestDexFile)
#include "tst_dex_file.moc"
