/*
 * Checks that QVBinaryXml::parse reads a manifest from a fixture APK, reads each typed attribute
 * value in hand-built documents, and refuses damaged ones with an error that names the fault. The
 * helpers build little-endian chunks from the inside out: chunk() writes the type, header size and
 * total size; pool(), node(), startElement() and endElement() fill chunk bodies; document() wraps
 * them all. Tests reuse one reader across parses, so a failed parse must also drop the elements of
 * the previous one.
 */
#include "apk/binary_xml.h"
#include "apk/zip_archive.h"
#include "common/test_support.h"

#include <QSet>
#include <QtTest>

// The binary XML reader on a manifest the real build tools compiled, on documents built
// here value by value, and on hostile ones: truncated chunks, counts far beyond the data,
// strings that all claim the whole pool, nesting without end.
class TestBinaryXml : public QObject
{
    Q_OBJECT
private slots:
    void compiledManifest();
    void typedValues_data();
    void typedValues();
    void truncatedAtEveryLength();
    void hostileCounts_data();
    void hostileCounts();
    void overlappingStringsStayBounded();
    void deepNestingRefused();
};

namespace {

// Low byte first: 0x0102 is appended as 02 01.
void put16(QByteArray &b, quint16 v)
{
    b.append(char(v & 0xff)).append(char(v >> 8));
}
void put32(QByteArray &b, quint32 v)
{
    put16(b, quint16(v & 0xffff));
    put16(b, quint16(v >> 16));
}
// Overwrites four bytes in place, so at + 3 must already lie inside b.
void set32(QByteArray &b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

// The size field counts the whole chunk, its own 8 bytes of type, header size and size included.
// The header size is passed separately, because headerRest is counted in the body's size as well.
QByteArray chunk(quint16 type, quint16 headerSize, const QByteArray &headerRest, const QByteArray &body)
{
    QByteArray c;
    put16(c, type);
    put16(c, headerSize);
    put32(c, quint32(8 + headerRest.size() + body.size()));
    return c + headerRest + body;
}

// A UTF-16 string pool.
QByteArray pool(const QStringList &strings)
{
    // Each string is stored as its length in UTF-16 units, the units, then a zero unit; its offset
    // is taken before it is written. "m" takes 6 bytes, and the padding rounds the data up to 8.
    QByteArray offsets, data;
    for (const QString &s : strings) {
        put32(offsets, quint32(data.size()));
        put16(data, quint16(s.size()));
        for (QChar c : s)
            put16(data, c.unicode());
        put16(data, 0);
    }
    while (data.size() % 4)
        data.append('\0');
    // String count, zero styles, zero flags, where the strings start (28 bytes of header, which is
    // the 8-byte chunk header plus these five fields, then the offsets), and no styles offset.
    QByteArray header;
    put32(header, quint32(strings.size()));
    put32(header, 0);
    put32(header, 0);
    put32(header, quint32(28 + offsets.size()));
    put32(header, 0);
    return chunk(0x0001, 28, header, offsets + data);
}

// One attribute record: namespace, name and raw-value string indexes, then the value's type and
// data.
struct Attr
{
    quint32 ns, name, raw;
    quint8 type;
    quint32 data;
};

// Header size 16: the 8-byte chunk header, a line number and a comment index. 0xffffffff is the
// value used throughout these helpers for an absent index.
QByteArray node(quint16 type, const QByteArray &ext)
{
    QByteArray header;
    put32(header, 1);          // line
    put32(header, 0xffffffff); // comment
    return chunk(type, 16, header, ext);
}

// Attributes start 20 bytes into the extension and each takes 20 bytes (three indexes, a size, a
// zero byte, the type, the data). Any count other than 0xffff is written instead of attrs.size(),
// so a test can claim records that are not there.
QByteArray startElement(quint32 name, const QList<Attr> &attrs, quint16 count = 0xffff)
{
    QByteArray ext;
    put32(ext, 0xffffffff);
    put32(ext, name);
    put16(ext, 20);
    put16(ext, 20);
    put16(ext, count == 0xffff ? quint16(attrs.size()) : count);
    // The three zero fields after the count; the commas run them in order.
    put16(ext, 0), put16(ext, 0), put16(ext, 0);
    for (const Attr &a : attrs) {
        put32(ext, a.ns), put32(ext, a.name), put32(ext, a.raw);
        put16(ext, 8);
        ext.append('\0').append(char(a.type));
        put32(ext, a.data);
    }
    return node(0x0102, ext);
}

QByteArray endElement(quint32 name)
{
    QByteArray ext;
    put32(ext, 0xffffffff);
    put32(ext, name);
    return node(0x0103, ext);
}

// Header size 8: the document chunk has nothing beyond the common header.
QByteArray document(const QByteArray &body)
{
    return chunk(0x0003, 8, QByteArray(), body);
}

// <manifest android:x="…"/> with one attribute of the given type; strings:
// 0 manifest, 1 x, 2 android namespace, 3 "hello".
QByteArray oneAttribute(quint8 type, quint32 data, quint32 raw = 0xffffffff)
{
    // Gives string 0 no resource id and string 1 the id 0x01010001, which typedValues looks the
    // attribute up by.
    QByteArray map;
    put32(map, 0);
    put32(map, 0x01010001);
    // The element is named by string 0, and its one attribute sits in namespace string 2 with name
    // string 1.
    return document(pool({"manifest", "x", QString(QVBinaryXml::kAndroidNamespace.toString()), "hello"})
                    + chunk(0x0180, 8, QByteArray(), map) + startElement(0, {{2, 1, raw, type, data}})
                    + endElement(0));
}

} // namespace

void TestBinaryXml::compiledManifest()
{
    QVZipArchive zip;
    QVERIFY(zip.open(TestSupport::fixture("components.apk")));
    const QVZipArchive::Entry *e = zip.find("AndroidManifest.xml");
    QVERIFY(e);
    QVBinaryXml xml;
    QVERIFY2(xml.parse(zip.read(*e, 1 << 20)), qPrintable(xml.error()));
    const QVBinaryXml::Element *root = xml.root();
    QCOMPARE(root->name, "manifest");
    QCOMPARE(root->namespaces.size(), 1);
    QCOMPARE(root->namespaces.at(0).prefix, "android");
    QCOMPARE(root->namespaces.at(0).uri, QVBinaryXml::kAndroidNamespace);
    const QVBinaryXml::Attribute *code = root->attribute(0x0101021b);
    QVERIFY(code);
    QCOMPARE(code->name, "versionCode");
    QCOMPARE(code->value.type, quint8(QVResValue::IntDec));
    QCOMPARE(code->value.toInt(), 5);
    const QVBinaryXml::Attribute *name = root->attribute(0x0101021c);
    QVERIFY(name && name->value.isReference());
    // A reference keeps 0x7f in its top byte here.
    QCOMPARE(name->value.data >> 24, 0x7fu);
    QCOMPARE(root->attribute(u"", u"package")->value.string, "com.example.components");

    // The tree: application under manifest, its components under it in order.
    int app = -1;
    for (int c : root->children)
        if (xml.elements().at(c).name == u"application")
            app = c;
    // The root is element 0, so a found application has a positive index; its parent is checked
    // next.
    QVERIFY(app > 0);
    QCOMPARE(xml.elements().at(app).parent, 0);
    QStringList kinds;
    for (int c : xml.elements().at(app).children)
        kinds << xml.elements().at(c).name;
    QCOMPARE(kinds, (QStringList{"activity", "activity", "activity-alias", "receiver", "service", "provider"}));
    const QVBinaryXml::Element &main = xml.elements().at(xml.elements().at(app).children.first());
    QCOMPARE(main.depth, 2);
    QCOMPARE(main.attribute(0x01010010)->value.type, quint8(QVResValue::Bool));
    QVERIFY(main.attribute(0x01010010)->value.toBool());
}

void TestBinaryXml::typedValues_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<quint32>("data");
    QTest::addColumn<QString>("text");
    // Data 3 is the index of "hello" in oneAttribute's pool.
    QTest::newRow("string") << int(QVResValue::String) << 3u << "hello";
    QTest::newRow("reference") << int(QVResValue::Reference) << 0x7f010002u << "@0x7f010002";
    QTest::newRow("int") << int(QVResValue::IntDec) << quint32(-7) << "-7";
    QTest::newRow("hex") << int(QVResValue::IntHex) << 0x1au << "0x1a";
    QTest::newRow("true") << int(QVResValue::Bool) << 0xffffffffu << "true";
    QTest::newRow("false") << int(QVResValue::Bool) << 0u << "false";
    // IEEE 754 single precision: sign 0, exponent 127, fraction 0x400000, which gives 1.5.
    QTest::newRow("float 1.5") << int(QVResValue::Float) << 0x3fc00000u << "1.5";
    // The value 16 sits above the low byte, and unit code 1 sits in it, which the expected text
    // reads as dip.
    QTest::newRow("16dip") << int(QVResValue::Dimension) << ((16u << 8) | 1u) << "16dip";
    QTest::newRow("argb8") << int(QVResValue::ColorArgb8) << 0x80ff0000u << "#80ff0000";
    // Each 4-bit channel is doubled (f, 8, 0 become ff, 88, 00), and the missing alpha becomes ff.
    QTest::newRow("rgb4") << int(QVResValue::ColorRgb4) << 0x0f80u << "#ffff8800";
}

void TestBinaryXml::typedValues()
{
    QFETCH(int, type);
    QFETCH(quint32, data);
    QFETCH(QString, text);
    QVBinaryXml xml;
    QVERIFY2(xml.parse(oneAttribute(quint8(type), data)), qPrintable(xml.error()));
    const QVBinaryXml::Attribute *a = xml.root()->attribute(0x01010001);
    QVERIFY(a);
    QCOMPARE(a->namespaceUri, QVBinaryXml::kAndroidNamespace);
    QCOMPARE(a->value.toString(), text);
    // raw defaults to 0xffffffff, so there is no raw string.
    QVERIFY(a->rawValue.isNull());
}

void TestBinaryXml::truncatedAtEveryLength()
{
    // raw 3 points at "hello", so the untruncated parse carries a raw value.
    const QByteArray whole = oneAttribute(QVResValue::String, 3, 3);
    QVBinaryXml xml;
    QVERIFY(xml.parse(whole));
    QCOMPARE(xml.root()->attributes.at(0).rawValue, "hello");
    // Each prefix from 0 bytes to one short of the whole must fail, with an error and with the
    // elements from the earlier good parse gone.
    for (qsizetype n = 0; n < whole.size(); ++n) {
        // Cut as it is, and cut with the document's size told to match.
        QByteArray cut = whole.left(n);
        QVERIFY2(!xml.parse(cut), qPrintable(QString::number(n)));
        QVERIFY(!xml.error().isEmpty());
        QVERIFY(xml.elements().isEmpty());
        // Rewriting the document's size at offset 4 needs the 8-byte header; with the size
        // matching, the cut can only be caught inside the chunks.
        if (n >= 8) {
            set32(cut, 4, quint32(n));
            QVERIFY2(!xml.parse(cut), qPrintable(QString::number(n)));
        }
    }
}

void TestBinaryXml::hostileCounts_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("reason");
    QByteArray hugePool = oneAttribute(QVResValue::IntDec, 1);
    // The document header takes 8 bytes and the pool's chunk header 8 more, so the pool's string
    // count starts at offset 16.
    set32(hugePool, 8 + 8, 0x10000000); // the pool's string count
    QTest::newRow("string count") << hugePool << "more than it can hold";
    // 0xfff0 attributes are claimed, but no attribute record follows.
    QTest::newRow("attribute count")
        << document(pool({"manifest"}) + startElement(0, {}, 0xfff0) + endElement(0)) << "run past";
    QTest::newRow("element before the pool") << document(startElement(0, {}) + pool({"m"})) << "before the string pool";
    QTest::newRow("closing what never opened") << document(pool({"m"}) + endElement(0)) << "never opened";
    QTest::newRow("unclosed") << document(pool({"m"}) + startElement(0, {})) << "ends inside an element";
    QTest::newRow("two roots")
        << document(pool({"m"}) + startElement(0, {}) + endElement(0) + startElement(0, {}) + endElement(0))
        << "second root";
    QByteArray huge = document(pool({"m"}) + startElement(0, {}) + endElement(0));
    // The document claims far more bytes than it has.
    set32(huge, 4, 0x7fffffff);
    QTest::newRow("document size") << huge << "not a binary XML document";
}

void TestBinaryXml::hostileCounts()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, reason);
    QVBinaryXml xml;
    QVERIFY(!xml.parse(data));
    QVERIFY2(xml.error().contains(reason), qPrintable(xml.error()));
}

void TestBinaryXml::overlappingStringsStayBounded()
{
    // 4,000 strings whose offsets step through one run of 0x7000 values: each claims
    // 28,672 characters. Decoded naively that is over 100 million characters from a 64 KB
    // pool; the reader stops within a small multiple of the pool.
    const int count = 4000;
    QByteArray offsets, data;
    // Offsets step one UTF-16 unit at a time, so every string starts on a 0x7000 unit and reads it
    // as its length.
    for (int i = 0; i < count; ++i)
        put32(offsets, quint32(2 * i));
    for (int i = 0; i < 32 * 1024; ++i)
        put16(data, 0x7000);
    QByteArray header;
    put32(header, count), put32(header, 0), put32(header, 0), put32(header, quint32(28 + offsets.size())), put32(header, 0);
    const QByteArray strings = chunk(0x0001, 28, header, offsets + data);
    QList<Attr> attrs;
    for (int i = 0; i < count; ++i)
        attrs.append({0xffffffff, quint32(i), 0xffffffff, QVResValue::IntDec, 0});
    const QByteArray doc = document(strings + startElement(0, attrs) + endElement(0));
    QVBinaryXml xml;
    QVERIFY2(xml.parse(doc), qPrintable(xml.error()));
    qsizetype decoded = 0;
    // Strings that share one buffer are counted once, so only data actually held is measured.
    QSet<const QChar *> seen;
    for (const QVBinaryXml::Attribute &a : xml.root()->attributes) {
        if (!seen.contains(a.name.constData()))
            decoded += a.name.size();
        seen.insert(a.name.constData());
    }
    // The limit is four times the document's size plus 4096 characters.
    QVERIFY2(decoded <= 4 * doc.size() + 4096, qPrintable(QString::number(decoded)));
}

void TestBinaryXml::deepNestingRefused()
{
    QByteArray body = pool({"e"});
    // kMaxDepth + 1 nested starts. With the root at depth 0, as compiledManifest shows for its
    // depth-2 activity, the innermost element sits at depth kMaxDepth, and the parse must refuse
    // it.
    for (int i = 0; i <= QVBinaryXml::kMaxDepth; ++i)
        body += startElement(0, {});
    for (int i = 0; i <= QVBinaryXml::kMaxDepth; ++i)
        body += endElement(0);
    QVBinaryXml xml;
    QVERIFY(!xml.parse(document(body)));
    QVERIFY2(xml.error().contains("nest deeper"), qPrintable(xml.error()));
}

QTEST_GUILESS_MAIN(TestBinaryXml)
#include "tst_binary_xml.moc"
