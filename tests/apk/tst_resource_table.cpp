#include "apk/resource_table.h"
#include "apk/zip_archive.h"
#include "common/test_support.h"

#include <QtTest>

// The resource table reader on a table the real build tools compiled, the platform's
// choice of configuration for a device, and hostile tables.
class TestResourceTable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void compiledTable();
    void densityChoice_data();
    void densityChoice();
    void localeChoice_data();
    void localeChoice();
    void truncatedAtEveryLength();
    void hostileCounts();
    void manyConfigurationsCostLinearTime();

private:
    QByteArray m_table;
};

using Config = QVResourceTable::Config;

namespace {

Config withDensity(quint16 density, quint16 sdk = 0)
{
    Config c;
    c.density = density;
    c.sdkVersion = sdk;
    return c;
}

Config withLocale(const QString &tag)
{
    Config c;
    c.setLocale(tag);
    return c;
}

// What the platform picks among `configs` for `device`: the index, -1 for none.
int pick(const QList<Config> &configs, const Config &device)
{
    int best = -1;
    for (int i = 0; i < configs.size(); ++i) {
        if (!configs.at(i).match(device))
            continue;
        if (best >= 0 && !configs.at(i).isBetterThan(configs.at(best), device))
            continue;
        best = i;
    }
    return best;
}

void set32(QByteArray &b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

} // namespace

void TestResourceTable::initTestCase()
{
    QVZipArchive zip;
    QVERIFY(zip.open(TestSupport::fixture("components.apk")));
    const QVZipArchive::Entry *e = zip.find("resources.arsc");
    QVERIFY(e);
    m_table = zip.read(*e, 1 << 24);
    QVERIFY(!m_table.isEmpty());
}

void TestResourceTable::compiledTable()
{
    QVResourceTable t;
    QVERIFY2(t.parse(m_table), qPrintable(t.error()));
    QCOMPARE(t.locales(), (QStringList{"", "fr"}));
    // app_name: find it among the first string ids.
    quint32 appName = 0;
    for (quint32 type = 1; type < 16 && !appName; ++type)
        for (quint32 entry = 0; entry < 16 && !appName; ++entry)
            if (t.resourceName(0x7f000000 | type << 16 | entry) == u"string/app_name")
                appName = 0x7f000000 | type << 16 | entry;
    QVERIFY(appName);
    const QList<QVResourceTable::Entry> all = t.entries(appName);
    QCOMPARE(all.size(), 2);
    QVResValue ref;
    ref.type = QVResValue::Reference;
    ref.data = appName;
    Config device = withDensity(160, 10000);
    device.setLocale(u"fr");
    QCOMPARE(t.resolve(ref, device)->string, "Composants");
    device.setLocale(u"de");
    QCOMPARE(t.resolve(ref, device)->string, "Components");
    // A reference to nothing leads nowhere; a plain value comes back as it is.
    ref.data = 0x7f0f7777;
    QVERIFY(!t.resolve(ref, device));
    QVResValue plain;
    plain.type = QVResValue::IntDec;
    plain.data = 9;
    QCOMPARE(t.resolve(plain, device)->data, 9u);
}

void TestResourceTable::densityChoice_data()
{
    QTest::addColumn<QList<Config>>("configs");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<int>("picked");
    // The choices aapt reports for real APKs (icons per density).
    const QList<Config> mdpiHdpi{withDensity(160, 4), withDensity(240, 4)};
    QTest::newRow("120 scales mdpi down") << mdpiHdpi << 120 << 0;
    QTest::newRow("320 scales hdpi up") << mdpiHdpi << 320 << 1;
    QTest::newRow("nodpi request takes the largest") << mdpiHdpi << 0xffff << 1;
    QTest::newRow("anydpi request is read as mdpi") << mdpiHdpi << 0xfffe << 0;
    const QList<Config> withAny{withDensity(160), withDensity(480), withDensity(0xfffe, 26)};
    QTest::newRow("anydpi beats every bucket") << withAny << 480 << 2;
    QTest::newRow("unset density counts as mdpi") << QList<Config>{withDensity(0), withDensity(320)} << 160 << 0;
    QTest::newRow("between buckets: down is better") << QList<Config>{withDensity(160), withDensity(320)} << 240 << 1;
}

void TestResourceTable::densityChoice()
{
    QFETCH(QList<Config>, configs);
    QFETCH(int, wanted);
    QFETCH(int, picked);
    Config device = withDensity(quint16(wanted), 10000);
    device.setLocale(u"en-US");
    QCOMPARE(pick(configs, device), picked);
}

void TestResourceTable::localeChoice_data()
{
    QTest::addColumn<QStringList>("locales");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<int>("picked");
    const QStringList plain{"", "fr", "fr-CA", "sr", "sr-Latn", "zh-CN", "zh-TW"};
    QTest::newRow("no locale takes the default") << plain << "" << 0;
    QTest::newRow("exact region") << plain << "fr-CA" << 2;
    QTest::newRow("language without region") << plain << "fr-BE" << 1;
    QTest::newRow("Latin Serbian") << plain << "sr-Latn" << 4;
    QTest::newRow("Serbian is Cyrillic") << plain << "sr" << 3;
    QTest::newRow("Traditional Chinese") << plain << "zh-HK" << 6;
    QTest::newRow("German falls back") << plain << "de" << 0;
    QTest::newRow("US English prefers the default") << QStringList{"", "en-GB"} << "en-US" << 0;
    QTest::newRow("three-letter language") << QStringList{"", "fil"} << "fil" << 1;
}

void TestResourceTable::localeChoice()
{
    QFETCH(QStringList, locales);
    QFETCH(QString, wanted);
    QFETCH(int, picked);
    QList<Config> configs;
    for (const QString &l : locales) {
        configs << withLocale(l);
        QCOMPARE(configs.last().locale(), l); // round trip through the packed form
    }
    QCOMPARE(pick(configs, withLocale(wanted)), picked);
}

void TestResourceTable::truncatedAtEveryLength()
{
    QVResourceTable t;
    for (qsizetype n = 0; n < m_table.size(); n += (n < 512 ? 1 : 7)) {
        QByteArray cut = m_table.left(n);
        QVERIFY(!t.parse(cut));
        if (n >= 12) {
            // The table's size told to match: the cut inner chunk must still be refused or
            // read within bounds.
            set32(cut, 4, quint32(n));
            if (t.parse(cut))
                (void)t.locales();
        }
    }
}

void TestResourceTable::hostileCounts()
{
    QVResourceTable t;
    QVERIFY(t.parse(m_table));
    // The first type chunk's entry count, raised far past its chunk.
    QByteArray bad = m_table;
    qsizetype at = -1;
    for (qsizetype i = 0; i + 4 < bad.size(); i += 4) {
        if (quint8(bad[i]) == 0x01 && quint8(bad[i + 1]) == 0x02 && quint8(bad[i + 2]) >= 0x40 && quint8(bad[i + 3]) == 0) {
            at = i;
            break;
        }
    }
    QVERIFY(at > 0);
    set32(bad, at + 12, 0x40000000);
    QVERIFY(!t.parse(bad));
    QVERIFY2(t.error().contains("more entries than it holds"), qPrintable(t.error()));

    QByteArray noPool = m_table;
    set32(noPool, 8, 0x7fffffff); // package count is not trusted; the global pool's size is
    noPool[12] = 0x09;            // the pool chunk's type becomes unknown
    QVERIFY(!t.parse(noPool));
}

// A table whose string type comes in thousands of chunks, each in a locale of its own,
// every one defining app_name: asking each locale once must not scan every chunk each time.
// The bound is one for hostile input, generous by two orders of magnitude: scanning every
// chunk for every locale took minutes.
void TestResourceTable::manyConfigurationsCostLinearTime()
{
    const auto u16 = [](const QByteArray &b, qsizetype at) { return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8); };
    const auto u32 = [&u16](const QByteArray &b, qsizetype at) { return quint32(u16(b, at) | u16(b, at + 2) << 16); };
    const qsizetype package = 12 + u32(m_table, 16);
    qsizetype french = -1;
    for (qsizetype at = package + u16(m_table, package + 2); at + 8 <= m_table.size(); at += u32(m_table, at + 4))
        if (u16(m_table, at) == 0x0201 && m_table.mid(at + 28, 2) == "fr")
            french = at;
    QVERIFY(french > 0);
    const QByteArray chunk = m_table.mid(french, u32(m_table, french + 4));
    constexpr int kCopies = 20000;
    QByteArray copies;
    copies.reserve(chunk.size() * kCopies);
    for (int i = 0; i < kCopies; ++i) {
        QByteArray c = chunk;
        c[28] = char('a' + i % 26);
        c[29] = char('a' + i / 26 % 26);
        c[30] = char('A' + i / 676 % 26);
        c[31] = char('A' + i / 676 / 26 % 26);
        copies += c;
    }
    QByteArray table = m_table;
    table.insert(french + chunk.size(), copies);
    set32(table, 4, quint32(table.size()));
    set32(table, package + 4, u32(table, package + 4) + quint32(copies.size()));

    QElapsedTimer clock;
    clock.start();
    QVResourceTable t;
    QVERIFY2(t.parse(table), qPrintable(t.error()));
    const QStringList locales = t.locales();
    QVERIFY(locales.size() > kCopies);
    QVResValue ref;
    ref.type = QVResValue::Reference;
    for (quint32 type = 1; type < 16 && !ref.data; ++type)
        for (quint32 entry = 0; entry < 16 && !ref.data; ++entry)
            if (t.resourceName(0x7f000000 | type << 16 | entry) == u"string/app_name")
                ref.data = 0x7f000000 | type << 16 | entry;
    QVERIFY(ref.data);
    int inFrench = 0, inEnglish = 0;
    for (const QString &locale : locales) {
        Config device = withDensity(160, 10000);
        device.setLocale(locale);
        const std::optional<QVResValue> v = t.resolve(ref, device);
        QVERIFY(v);
        (v->string == u"Composants" ? inFrench : inEnglish)++;
    }
    // Every copy is the French text; the default serves only the locales of the original.
    QCOMPARE(inFrench, kCopies + 1);
    QCOMPARE(inEnglish, locales.size() - kCopies - 1);
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestResourceTable)
#include "tst_resource_table.moc"
