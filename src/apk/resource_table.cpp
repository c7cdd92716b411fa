/*
 * Parses a binary resource table into packages whose type chunks are indexed by type id, and keeps
 * the raw bytes so entries are decoded only when asked for. parse walks the top-level chunks,
 * takes the single value string pool, and hands each package to parsePackage. parsePackage reads
 * the package's type-name and key pools, decodes every type chunk's configuration, and records
 * each distinct configuration once. Lookups split a resource id into package (top byte), type
 * (next byte) and entry index (low 16 bits). bestEntry picks among a type's chunks with
 * Config::match and Config::isBetterThan, caching per id the chunks grouped by locale; resolve and
 * the text methods build on it.
 */
#include "apk/resource_table.h"

#include "apk/chunk.h"

#include <QSet>

#include <algorithm>
#include <cstring>

using namespace QVChunk;

namespace {

// Markers in the dense offset arrays for an index that has no entry in this configuration, in the
// 32-bit and the 16-bit forms.
constexpr quint32 kNoEntry32 = 0xffffffffu;
constexpr quint16 kNoEntry16 = 0xffffu;
// Type chunk flags that choose the layout of the offset array; entryOffset reads each layout
// differently.
constexpr quint8 kTypeSparse = 0x01;
constexpr quint8 kTypeOffset16 = 0x02;
// Entry flags: complex marks a map entry with items, and compact marks an 8-byte entry that packs
// the key index and the value type into its header.
constexpr quint16 kEntryComplex = 0x0001;
constexpr quint16 kEntryCompact = 0x0008;
constexpr qint64 kTypeHeaderFixed = 20; // before the configuration
// Shortest package header parsePackage accepts. It reads the id, the 128-unit name and both pool
// offsets from inside this length.
constexpr qint64 kPackageHeaderMin = 284;
// Limit on reference hops in resolve, so a reference cycle ends with no value instead of looping.
constexpr int kMaxReferenceSteps = 20;

// Screen layout, UI mode and input masks of the configuration.
constexpr quint8 kScreenSize = 0x0f, kScreenLong = 0x30, kLayoutDir = 0xc0;
constexpr quint8 kUiModeType = 0x0f, kUiModeNight = 0x30;
constexpr quint8 kKeysHidden = 0x03, kNavHidden = 0x0c;
// Keys-hidden values used in match: a resource for value 1 (keysexposed in qualifiers) also serves
// a request with value 3 (keyssoft).
constexpr quint8 kKeysHiddenNo = 1, kKeysHiddenSoft = 3;
constexpr quint8 kScreenRound = 0x03, kWideColor = 0x03, kHdr = 0x0c;

// Two-letter codes stay as they are; three-letter ones are packed into 15 bits.
QString unpackCode(const char in[2], char base)
{
    // The high bit marks the packed form: three 5-bit letters offset from base. With base 'a',
    // "abc" packs to 0x88 0x20, and unpacking those bytes gives "a", "b", "c" again.
    if (quint8(in[0]) & 0x80) {
        const quint8 a = quint8(in[0]), b = quint8(in[1]);
        const char out[3] = {char((b & 0x1f) + base), char((((b & 0xe0) >> 5) | ((a & 0x03) << 3)) + base),
                             char(((a & 0x7c) >> 2) + base)};
        return QString::fromLatin1(out, 3);
    }
    // An all-zero code means no language or region, which gives a null string; a second byte of 0
    // gives a one-letter code.
    if (!in[0])
        return QString();
    return QString::fromLatin1(in, in[1] ? 2 : 1);
}

// Reverses unpackCode: base 'a' is used for languages and '0' for regions. A code of any other
// length is stored as two zero bytes.
void packCode(QStringView code, char out[2], char base)
{
    out[0] = out[1] = 0;
    if (code.size() == 2 || code.size() == 1) {
        out[0] = char(code.at(0).toLatin1());
        out[1] = code.size() == 2 ? char(code.at(1).toLatin1()) : 0;
    } else if (code.size() == 3) {
        const int a = code.at(0).toLatin1() - base, b = code.at(1).toLatin1() - base, c = code.at(2).toLatin1() - base;
        out[0] = char(0x80 | ((c & 0x1f) << 2) | ((b >> 3) & 0x03));
        out[1] = char(((b & 0x07) << 5) | (a & 0x1f));
    }
}

bool hasLocale(const QVResourceTable::Config &c)
{
    // Only language and country count here; a script or variant alone does not make a locale.
    return c.language[0] || c.language[1] || c.country[0] || c.country[1];
}

bool sameCode(const char a[2], const char b[2])
{
    return a[0] == b[0] && a[1] == b[1];
}

// The script a locale is written in when it does not say, for the languages written in
// more than one; "" for the others, whose resources then serve only their own region or
// the bare language.
QByteArray likelyScript(const char language[2], const char country[2])
{
    // Most languages are written in one script: answer those without building strings.
    const char a = language[0], b = language[1];
    // Packed codes, which have their high bit set, always pass this check, so three-letter
    // languages reach the table lookup below.
    const bool known = (quint8(a) & 0x80) || (a == 'z' && b == 'h') || (a == 'p' && b == 'a') || (a == 'u' && b == 'z')
        || (a == 'a' && b == 'z') || (a == 's' && b == 'r') || (a == 'b' && b == 's') || (a == 'm' && b == 'n')
        || (a == 'h' && b == 'a') || (a == 'k' && (b == 's' || b == 'k' || b == 'y')) || (a == 's' && b == 'd')
        || (a == 'f' && b == 'f') || (a == 't' && (b == 'g'));
    if (!known)
        return QByteArray();
    const QByteArray lang = unpackCode(language, 'a').toLatin1();
    const QByteArray region = unpackCode(country, '0').toLatin1();
    // For these four languages the script depends on the region, so they are settled before the
    // table lookup.
    if (lang == "zh")
        return region == "TW" || region == "HK" || region == "MO" ? "Hant" : "Hans";
    if (lang == "pa")
        return region == "PK" ? "Arab" : "Guru";
    if (lang == "uz")
        return region == "AF" ? "Arab" : "Latn";
    if (lang == "az")
        return region == "IR" ? "Arab" : "Latn";
    static const QHash<QByteArray, QByteArray> kScripts = {
        {"sr", "Cyrl"}, {"bs", "Latn"}, {"mn", "Cyrl"}, {"ha", "Latn"}, {"ks", "Arab"}, {"sd", "Arab"},
        {"ff", "Latn"}, {"shi", "Tfng"}, {"vai", "Vaii"}, {"kk", "Cyrl"}, {"ky", "Cyrl"}, {"tg", "Cyrl"},
    };
    return kScripts.value(lang);
}

QByteArray scriptOf(const QVResourceTable::Config &c)
{
    // A script stored in the configuration wins over the guess; it takes up to four bytes and need
    // not end in a NUL.
    if (c.localeScript[0])
        return QByteArray(c.localeScript, qstrnlen(c.localeScript, 4));
    return likelyScript(c.language, c.country);
}

} // namespace

QString QVResourceTable::Config::locale() const
{
    // Parts are joined with '-' in the order language, script, region, variant, and empty parts
    // are skipped. For example, "zh" with script "Hant" and region "TW" gives "zh-Hant-TW".
    QString out = unpackCode(language, 'a');
    auto add = [&out](const QString &part) {
        if (part.isEmpty())
            return;
        if (!out.isEmpty())
            out += u'-';
        out += part;
    };
    add(QString::fromLatin1(localeScript, qstrnlen(localeScript, 4)));
    add(unpackCode(country, '0'));
    add(QString::fromLatin1(localeVariant, qstrnlen(localeVariant, 8)));
    // The default configuration gives an empty but non-null string.
    return out.isNull() ? QStringLiteral("") : out;
}

void QVResourceTable::Config::setLocale(QStringView tag)
{
    // Every locale field is cleared first, so a part missing from the tag leaves that field
    // unspecified instead of keeping an older value.
    std::memset(language, 0, sizeof language);
    std::memset(country, 0, sizeof country);
    std::memset(localeScript, 0, sizeof localeScript);
    std::memset(localeVariant, 0, sizeof localeVariant);
    // SkipEmptyParts makes "en--US" read the same as "en-US".
    const QList<QStringView> parts = tag.split(u'-', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringView p = parts.at(i);
        // The first part is always the language, lowercased. After it, a four-character part
        // starting with a letter becomes the script, a two-letter or three-digit part becomes the
        // uppercased region, and a part of four to eight characters becomes the variant.
        if (i == 0) {
            packCode(p.toString().toLower(), language, 'a');
        } else if (p.size() == 4 && p.at(0).isLetter()) {
            for (int k = 0; k < 4; ++k)
                localeScript[k] = char(p.at(k).toLatin1());
        } else if (p.size() == 2 || (p.size() == 3 && p.at(0).isDigit())) {
            packCode(p.toString().toUpper(), country, '0');
        } else if (p.size() >= 4 && p.size() <= 8) {
            for (qsizetype k = 0; k < p.size(); ++k)
                localeVariant[k] = char(p.at(k).toLatin1());
        }
    }
}

// Concatenates every field's raw bytes in a fixed order, so two configurations give equal keys
// exactly when all these fields are equal. parsePackage uses the key to drop duplicate
// configurations, and bestEntry uses it to cache answers per request.
QByteArray QVResourceTable::Config::key() const
{
    QByteArray k;
    // The fields add up to 45 bytes, so reserving 48 avoids growing the array.
    k.reserve(48);
    auto put = [&k](const void *p, size_t n) { k.append(static_cast<const char *>(p), qsizetype(n)); };
    put(&mcc, 2), put(&mnc, 2), put(language, 2), put(country, 2), put(&orientation, 1), put(&touchscreen, 1);
    put(&density, 2), put(&keyboard, 1), put(&navigation, 1), put(&inputFlags, 1), put(&screenWidth, 2);
    put(&screenHeight, 2), put(&sdkVersion, 2), put(&minorVersion, 2), put(&screenLayout, 1), put(&uiMode, 1);
    put(&smallestScreenWidthDp, 2), put(&screenWidthDp, 2), put(&screenHeightDp, 2), put(localeScript, 4);
    put(localeVariant, 8), put(&screenLayout2, 1), put(&colorMode, 1);
    return k;
}

// The platform's rules, with one simplification: a locale's script is known only for the
// languages written in several (likelyScript).
bool QVResourceTable::Config::match(const Config &s) const
{
    // Here this is a resource's configuration and s is the request; a zero field in this means any
    // value. Exact-match fields must equal the request, while sizes, widths and sdkVersion must
    // not exceed it.
    if (mcc && mcc != s.mcc)
        return false;
    if (mnc && mnc != s.mnc)
        return false;
    if (hasLocale(*this)) {
        if (!sameCode(language, s.language))
            return false;
        // When the request's script is known, scripts decide and the country is ignored: a zh-rTW
        // resource (Hant) serves a zh-HK request. Otherwise a resource that names a country must
        // name the request's country: en-rGB does not serve en-US, but a bare en resource does.
        const QByteArray wanted = scriptOf(s);
        const QByteArray mine = wanted.isEmpty() ? QByteArray() : scriptOf(*this);
        if (mine.isEmpty()) {
            if ((country[0] || country[1]) && !sameCode(country, s.country))
                return false;
        } else if (mine != wanted) {
            return false;
        }
    }
    if ((screenLayout & kLayoutDir) && (screenLayout & kLayoutDir) != (s.screenLayout & kLayoutDir))
        return false;
    // Screen size is a ceiling: a "large" resource serves an "xlarge" screen, but not the other
    // way round.
    if ((screenLayout & kScreenSize) && (screenLayout & kScreenSize) > (s.screenLayout & kScreenSize))
        return false;
    if ((screenLayout & kScreenLong) && (screenLayout & kScreenLong) != (s.screenLayout & kScreenLong))
        return false;
    if ((uiMode & kUiModeType) && (uiMode & kUiModeType) != (s.uiMode & kUiModeType))
        return false;
    if ((uiMode & kUiModeNight) && (uiMode & kUiModeNight) != (s.uiMode & kUiModeNight))
        return false;
    if (smallestScreenWidthDp && smallestScreenWidthDp > s.smallestScreenWidthDp)
        return false;
    if ((screenLayout2 & kScreenRound) && (screenLayout2 & kScreenRound) != (s.screenLayout2 & kScreenRound))
        return false;
    if ((colorMode & kHdr) && (colorMode & kHdr) != (s.colorMode & kHdr))
        return false;
    if ((colorMode & kWideColor) && (colorMode & kWideColor) != (s.colorMode & kWideColor))
        return false;
    if (screenWidthDp && screenWidthDp > s.screenWidthDp)
        return false;
    if (screenHeightDp && screenHeightDp > s.screenHeightDp)
        return false;
    if (orientation && orientation != s.orientation)
        return false;
    if (touchscreen && touchscreen != s.touchscreen)
        return false;
    const quint8 keysHidden = inputFlags & kKeysHidden, setKeysHidden = s.inputFlags & kKeysHidden;
    if (keysHidden && keysHidden != setKeysHidden && !(keysHidden == kKeysHiddenNo && setKeysHidden == kKeysHiddenSoft))
        return false;
    if ((inputFlags & kNavHidden) && (inputFlags & kNavHidden) != (s.inputFlags & kNavHidden))
        return false;
    if (keyboard && keyboard != s.keyboard)
        return false;
    if (navigation && navigation != s.navigation)
        return false;
    if (screenWidth && screenWidth > s.screenWidth)
        return false;
    if (screenHeight && screenHeight > s.screenHeight)
        return false;
    // A v21 resource serves requests for sdk 21 and higher.
    if (sdkVersion && sdkVersion > s.sdkVersion)
        return false;
    if (minorVersion && minorVersion != s.minorVersion)
        return false;
    return true;
}

bool QVResourceTable::Config::isBetterThan(const Config &o, const Config &r) const
{
    // Both configurations already matched r, so where they differ in an exact-match field one of
    // them is unspecified. Returning the field's value therefore prefers the one that specifies
    // it.
    if (mcc != o.mcc && r.mcc)
        return mcc;
    if (mnc != o.mnc && r.mnc)
        return mnc;

    // Locale: a resource with the language beats one without, except that for US English
    // the resources without a locale are where US English has always lived.
    auto localeBetter = [&r](const Config &a, const Config &b) {
        // Locale decides nothing when the request has no locale, or when neither candidate has
        // one.
        if (!hasLocale(r))
            return false;
        if (!hasLocale(a) && !hasLocale(b))
            return false;
        if (!sameCode(a.language, b.language)) {
            // Under an en-US request, a candidate with a language (which can only be en, since it
            // matched) wins when its country is empty or US. A candidate with no language wins
            // only when the other names a country other than US.
            if (r.language[0] == 'e' && r.language[1] == 'n' && r.country[0] == 'U' && r.country[1] == 'S') {
                if (a.language[0])
                    return !a.country[0] || (a.country[0] == 'U' && a.country[1] == 'S');
                return !(!b.country[0] || (b.country[0] == 'U' && b.country[1] == 'S'));
            }
            // Otherwise, with different languages, the candidate that has a language wins, since
            // only the request's language could have matched.
            return a.language[0] != 0;
        }
        if (!sameCode(a.country, b.country)) {
            if (sameCode(a.country, r.country))
                return true;
            if (sameCode(b.country, r.country))
                return false;
        }
        // Candidates tied on country are split by which one has exactly the request's variant.
        // When both or neither do, both calls below return false and the other qualifiers decide.
        const bool aVariant = std::memcmp(a.localeVariant, r.localeVariant, 8) == 0;
        const bool bVariant = std::memcmp(b.localeVariant, r.localeVariant, 8) == 0;
        return aVariant && !bVariant;
    };
    if (localeBetter(*this, o))
        return true;
    if (localeBetter(o, *this))
        return false;

    // The checks below run in precedence order, and the first qualifier on which the candidates
    // differ and which the request specifies decides.
    if (((screenLayout ^ o.screenLayout) & kLayoutDir) && (r.screenLayout & kLayoutDir))
        return (screenLayout & kLayoutDir) > (o.screenLayout & kLayoutDir);
    // Both widths are at most the request's after match, so the larger one is the closer.
    if (smallestScreenWidthDp != o.smallestScreenWidthDp)
        return smallestScreenWidthDp > o.smallestScreenWidthDp;
    // The smaller total gap to the request wins. For a w600dp request, w480dp (gap 120) beats
    // w320dp (gap 280); when the request gives neither dimension, the gaps are 0 and nothing is
    // decided here.
    if (screenWidthDp || o.screenWidthDp || screenHeightDp || o.screenHeightDp) {
        int mine = 0, other = 0;
        if (r.screenWidthDp) {
            mine += r.screenWidthDp - screenWidthDp;
            other += r.screenWidthDp - o.screenWidthDp;
        }
        if (r.screenHeightDp) {
            mine += r.screenHeightDp - screenHeightDp;
            other += r.screenHeightDp - o.screenHeightDp;
        }
        if (mine != other)
            return mine < other;
    }
    if (screenLayout || o.screenLayout) {
        if (((screenLayout ^ o.screenLayout) & kScreenSize) && (r.screenLayout & kScreenSize)) {
            const int mySize = screenLayout & kScreenSize, oSize = o.screenLayout & kScreenSize;
            int myFixed = mySize, oFixed = oSize;
            // From a normal-size request up, an unspecified size counts as normal. For a large
            // request, an unspecified candidate and a normal one then tie at 2, and the one that
            // states its size wins.
            if ((r.screenLayout & kScreenSize) >= 2) {
                myFixed = myFixed ? myFixed : 2;
                oFixed = oFixed ? oFixed : 2;
            }
            if (myFixed == oFixed)
                return mySize != 0;
            return myFixed > oFixed;
        }
        if (((screenLayout ^ o.screenLayout) & kScreenLong) && (r.screenLayout & kScreenLong))
            return screenLayout & kScreenLong;
    }
    if (((screenLayout2 ^ o.screenLayout2) & kScreenRound) && (r.screenLayout2 & kScreenRound))
        return screenLayout2 & kScreenRound;
    if (((colorMode ^ o.colorMode) & kHdr) && (r.colorMode & kHdr))
        return colorMode & kHdr;
    if (((colorMode ^ o.colorMode) & kWideColor) && (r.colorMode & kWideColor))
        return colorMode & kWideColor;
    if (orientation != o.orientation && r.orientation)
        return orientation;
    if (((uiMode ^ o.uiMode) & kUiModeType) && (r.uiMode & kUiModeType))
        return uiMode & kUiModeType;
    if (((uiMode ^ o.uiMode) & kUiModeNight) && (r.uiMode & kUiModeNight))
        return uiMode & kUiModeNight;

    if (density != o.density) {
        // An unspecified density counts as medium.
        const int mine = density ? density : kDensityMedium;
        const int other = o.density ? o.density : kDensityMedium;
        // A density-independent resource beats scaling any bucket.
        if (mine == kDensityAny)
            return true;
        if (other == kDensityAny)
            return false;
        // A request with no density, or with any density, is treated as medium.
        int wanted = r.density;
        if (wanted == 0 || wanted == kDensityAny)
            wanted = kDensityMedium;
        int h = mine, l = other;
        bool iAmBigger = true;
        if (l > h) {
            std::swap(h, l);
            iAmBigger = false;
        }
        // When the request is at or above both densities, the higher one wins; when both are at or
        // above it, the lower one wins.
        if (wanted >= h)
            return iAmBigger;
        if (l >= wanted)
            return !iAmBigger;
        // Scaling down is twice as good as scaling up.
        if (((2 * l) - wanted) * h > wanted * wanted)
            return !iAmBigger;
        return iAmBigger;
    }
    if (touchscreen != o.touchscreen && r.touchscreen)
        return touchscreen;
    // An unspecified keys-hidden value loses; between two set values, the one equal to the
    // request's wins.
    if (((inputFlags ^ o.inputFlags) & kKeysHidden) && (r.inputFlags & kKeysHidden)) {
        const int mine = inputFlags & kKeysHidden, other = o.inputFlags & kKeysHidden;
        if (mine == 0)
            return false;
        if (other == 0)
            return true;
        return mine == (r.inputFlags & kKeysHidden);
    }
    if (((inputFlags ^ o.inputFlags) & kNavHidden) && (r.inputFlags & kNavHidden))
        return inputFlags & kNavHidden;
    if (keyboard != o.keyboard && r.keyboard)
        return keyboard;
    if (navigation != o.navigation && r.navigation)
        return navigation;
    // Same gap rule as for the dp sizes, in pixels.
    if (screenWidth || o.screenWidth || screenHeight || o.screenHeight) {
        int mine = 0, other = 0;
        if (r.screenWidth) {
            mine += r.screenWidth - screenWidth;
            other += r.screenWidth - o.screenWidth;
        }
        if (r.screenHeight) {
            mine += r.screenHeight - screenHeight;
            other += r.screenHeight - o.screenHeight;
        }
        if (mine != other)
            return mine < other;
    }
    if (sdkVersion != o.sdkVersion && r.sdkVersion)
        return sdkVersion > o.sdkVersion;
    if (minorVersion != o.minorVersion && r.minorVersion)
        return minorVersion;
    // Candidates equal on everything the request specifies give false, so the candidate already
    // held stays.
    return false;
}

// Clears the packages and configurations so a failed parse leaves none half-read. It returns false
// so callers can write return fail(...).
bool QVResourceTable::fail(const QString &reason)
{
    m_packages.clear();
    m_configs.clear();
    m_error = reason;
    return false;
}

bool QVResourceTable::parse(const QByteArray &data)
{
    // Every cache and list from an earlier parse is dropped. m_data is kept because entries are
    // decoded later straight from these bytes.
    m_packages.clear();
    m_configs.clear();
    m_seenConfigs.clear();
    // Cached candidates hold pointers into m_packages, so they must go whenever the packages are
    // replaced.
    m_cache.clear();
    m_error.clear();
    m_data = data;

    Header table;
    if (!table.read(data, 0, data.size()) || table.type != Table || table.headerSize < 12)
        return fail(QStringLiteral("not a resource table"));
    bool haveValues = false;
    // Chunks are visited one after another by their sizes; chunks of any type other than these two
    // are skipped.
    for (qint64 at = table.headerSize; at < table.size;) {
        Header h;
        if (!h.read(data, at, table.size))
            return fail(QStringLiteral("chunk at offset %1 runs past the table").arg(at));
        if (h.type == StringPool) {
            // Only one value string pool is accepted; a second is an error rather than a
            // replacement.
            if (haveValues)
                return fail(QStringLiteral("a second value string pool at offset %1").arg(at));
            if (!m_values.parse(data, at))
                return fail(m_values.error());
            haveValues = true;
        } else if (h.type == TablePackage) {
            if (!parsePackage(at, h.size, h.headerSize))
                return false;
        }
        at += h.size;
    }
    if (!haveValues)
        return fail(QStringLiteral("the table has no value string pool"));

    return true;
}

bool QVResourceTable::parsePackage(qint64 at, quint32 size, quint16 headerSize)
{
    if (headerSize < kPackageHeaderMin)
        return fail(QStringLiteral("package header at offset %1 is too short").arg(at));
    Package p;
    // Fields are read at fixed offsets from the package chunk's start, all within
    // kPackageHeaderMin.
    p.id = u32(m_data, at + 8);
    // The name has up to 128 UTF-16 units and stops at the first NUL.
    for (qint64 i = 0; i < 128; ++i) { // UTF-16, NUL-terminated within 128 units
        const char16_t unit = u16(m_data, at + 12 + 2 * i);
        if (!unit)
            break;
        p.name += QChar(unit);
    }
    // The id must fit in the top byte of a resource id.
    if (p.id > 0xff)
        return fail(QStringLiteral("package id %1 is out of range").arg(p.id));
    const quint32 typeStrings = u32(m_data, at + 268);
    const quint32 keyStrings = u32(m_data, at + 276);
    // Present only in longer headers. It is subtracted from type ids before their names are looked
    // up.
    p.typeIdOffset = headerSize >= 288 ? u32(m_data, at + 284) : 0;
    const qint64 end = at + size;
    // The pool offsets are relative to the package's start and must fall inside it.
    if (typeStrings >= size || keyStrings >= size)
        return fail(QStringLiteral("package at offset %1 points outside itself").arg(at));
    // The pools must lie inside the package too.
    Header pool;
    // pool.read checks that each pool's chunk header lies within the package before the pool is
    // parsed.
    if (!pool.read(m_data, at + typeStrings, end) || !p.typeNames.parse(m_data, at + typeStrings))
        return fail(QStringLiteral("type names of the package at offset %1 are broken").arg(at));
    if (!pool.read(m_data, at + keyStrings, end) || !p.keys.parse(m_data, at + keyStrings))
        return fail(QStringLiteral("entry names of the package at offset %1 are broken").arg(at));

    // Only type chunks are decoded; other chunks inside the package are stepped over by their
    // size.
    for (qint64 c = at + headerSize; c < end;) {
        Header h;
        if (!h.read(m_data, c, end))
            return fail(QStringLiteral("chunk at offset %1 runs past its package").arg(c));
        if (h.type == TableType) {
            TypeChunk t;
            t.offset = c;
            t.size = h.size;
            t.headerSize = h.headerSize;
            const quint8 typeId = u8(m_data, c + 8);
            t.flags = u8(m_data, c + 9);
            t.entryCount = u32(m_data, c + 12);
            t.entriesStart = u32(m_data, c + 16);
            const quint32 configSize = u32(m_data, c + kTypeHeaderFixed);
            // Type id 0 is rejected because type names are looked up at id - 1. The configuration
            // must have at least its size field and must fit in the chunk header.
            if (typeId == 0 || configSize < 4 || kTypeHeaderFixed + qint64(configSize) > h.headerSize)
                return fail(QStringLiteral("type chunk at offset %1 has a broken header").arg(c));
            // A sparse chunk uses 4 bytes per entry (index and offset, 16 bits each), an offset16
            // chunk uses 2, and a dense chunk uses 4.
            const qint64 perEntry = (t.flags & kTypeSparse) ? 4 : (t.flags & kTypeOffset16) ? 2 : 4;
            // The offset array must fit in the chunk's body, and entries must start inside the
            // chunk.
            if (qint64(t.entryCount) * perEntry > qint64(h.size) - h.headerSize || t.entriesStart > h.size)
                return fail(QStringLiteral("type chunk at offset %1 claims more entries than it holds").arg(c));

            // Fields past the stored size stay unspecified; older tables store fewer.
            QByteArray cfg = m_data.mid(c + kTypeHeaderFixed, configSize);
            // Padding to 64 bytes keeps every fixed-offset read below, up to byte 49, inside the
            // buffer.
            cfg.resize(std::max<qsizetype>(cfg.size(), 64), '\0');
            Config &k = t.config;
            k.mcc = u16(cfg, 4), k.mnc = u16(cfg, 6);
            k.language[0] = cfg[8], k.language[1] = cfg[9], k.country[0] = cfg[10], k.country[1] = cfg[11];
            k.orientation = u8(cfg, 12), k.touchscreen = u8(cfg, 13), k.density = u16(cfg, 14);
            k.keyboard = u8(cfg, 16), k.navigation = u8(cfg, 17), k.inputFlags = u8(cfg, 18);
            k.screenWidth = u16(cfg, 20), k.screenHeight = u16(cfg, 22);
            k.sdkVersion = u16(cfg, 24), k.minorVersion = u16(cfg, 26);
            k.screenLayout = u8(cfg, 28), k.uiMode = u8(cfg, 29), k.smallestScreenWidthDp = u16(cfg, 30);
            k.screenWidthDp = u16(cfg, 32), k.screenHeightDp = u16(cfg, 34);
            std::memcpy(k.localeScript, cfg.constData() + 36, 4);
            std::memcpy(k.localeVariant, cfg.constData() + 40, 8);
            k.screenLayout2 = u8(cfg, 48), k.colorMode = u8(cfg, 49);
            // A type's chunks keep table order; bestEntry relies on that order to break ties.
            p.types[typeId].append(t);
            const QByteArray key = t.config.key();
            // m_configs lists each distinct configuration once, in the order it first appears.
            if (!m_seenConfigs.contains(key)) {
                m_seenConfigs.insert(key);
                m_configs.append(t.config);
            }
        }
        c += h.size;
    }
    m_packages.append(std::move(p));
    return true;
}

const QVResourceTable::Package *QVResourceTable::package(quint8 id) const
{
    // Linear scan; the first package with the id is returned.
    for (const Package &p : m_packages) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

// Returns the absolute offset of entry index in chunk t, or -1 when the chunk has no such entry or
// too few bytes remain for the entry's 8-byte header.
qint64 QVResourceTable::entryOffset(const TypeChunk &t, quint32 index) const
{
    const qint64 table = t.offset + t.headerSize;
    qint64 rel = -1;
    if (t.flags & kTypeSparse) {
        // Pairs of (index, offset / 4), sorted by index.
        quint32 lo = 0, hi = t.entryCount;
        while (lo < hi) {
            const quint32 mid = lo + (hi - lo) / 2;
            const quint16 idx = u16(m_data, table + 4 * qint64(mid));
            if (idx == index) {
                rel = qint64(u16(m_data, table + 4 * qint64(mid) + 2)) * 4;
                break;
            }
            if (idx < index)
                lo = mid + 1;
            else
                hi = mid;
        }
    } else if (index < t.entryCount) {
        if (t.flags & kTypeOffset16) {
            const quint16 off = u16(m_data, table + 2 * qint64(index));
            // A 16-bit offset of 5 means 20 bytes past entriesStart.
            rel = off == kNoEntry16 ? -1 : qint64(off) * 4;
        } else {
            const quint32 off = u32(m_data, table + 4 * qint64(index));
            rel = off == kNoEntry32 ? -1 : qint64(off);
        }
    }
    if (rel < 0)
        return -1;
    const qint64 at = t.offset + t.entriesStart + rel;
    // At least the 8-byte entry header (size, flags, key) must lie inside the chunk.
    return at + 8 <= t.offset + t.size ? at : -1;
}

std::optional<QVResourceTable::Entry> QVResourceTable::readEntry(const Package &p, const TypeChunk &t,
                                                                 quint32 index) const
{
    const qint64 at = entryOffset(t, index);
    if (at < 0)
        return std::nullopt;
    const qint64 end = t.offset + t.size;
    Entry e;
    e.config = t.config;
    // In the compact form this field holds the key index, not a size.
    const quint16 size = u16(m_data, at);
    const quint16 flags = u16(m_data, at + 2);
    if (flags & kEntryCompact) {
        // Key, flags with the value's type in the high byte, then the data.
        e.key = p.keys.at(size);
        e.value.type = quint8(flags >> 8);
        // A compact entry ends here: its data sits right after the 4-byte header.
        e.value.data = u32(m_data, at + 4);
    } else {
        e.key = p.keys.at(u32(m_data, at + 4));
        if (flags & kEntryComplex) {
            e.complex = true;
            // A map entry: its header (16 bytes at least: size, flags, key, parent, count),
            // then 12 bytes per item (name, then a value of size, zero, type, data).
            if (size < 16 || at + size > end)
                return std::nullopt;
            e.parent = u32(m_data, at + 8);
            const quint32 count = u32(m_data, at + 12);
            // All items must fit between the end of the map header and the end of the chunk.
            if (qint64(count) * 12 > end - (at + size))
                return std::nullopt;
            e.items.reserve(count);
            for (quint32 i = 0; i < count; ++i) {
                const qint64 item = at + size + 12ll * i;
                MapItem m;
                m.name = u32(m_data, item);
                // The type byte sits at offset 7 of an item: 4 bytes of name, then a 2-byte size
                // and a zero byte.
                m.value.type = u8(m_data, item + 7);
                m.value.data = u32(m_data, item + 8);
                if (m.value.type == QVResValue::String)
                    m.value.string = m_values.at(m.value.data);
                e.items.append(m);
            }
        } else {
            // A simple entry is its header of size bytes followed by an 8-byte value of size,
            // zero, type and data, so the type byte is at size + 3.
            if (size < 8 || at + size + 8 > end)
                return std::nullopt;
            e.value.type = u8(m_data, at + size + 3);
            e.value.data = u32(m_data, at + size + 4);
        }
    }
    // A missing key name becomes an empty string, not a null one.
    if (e.key.isNull())
        e.key = QStringLiteral("");
    if (e.value.type == QVResValue::String) {
        e.value.string = m_values.at(e.value.data);
        // A string value whose pool lookup gives a null string makes the whole entry count as
        // absent.
        if (e.value.string.isNull())
            return std::nullopt;
    }
    return e;
}

QList<QVResourceTable::Entry> QVResourceTable::entries(quint32 id) const
{
    QList<Entry> out;
    const Package *p = package(quint8(id >> 24));
    if (!p)
        return out;
    const auto chunks = p->types.constFind(quint8(id >> 16));
    if (chunks == p->types.constEnd())
        return out;
    // One entry per chunk that has this index, in table order, without regard to any request.
    for (const TypeChunk &t : *chunks) {
        if (auto e = readEntry(*p, t, id & 0xffff))
            out.append(*e);
    }
    return out;
}

namespace {

quint16 languageCode(const QVResourceTable::Config &c)
{
    // Both language bytes as one number; this is the key of Candidates::byLanguage.
    return quint16(quint8(c.language[0]) << 8 | quint8(c.language[1]));
}

void copyLocale(QVResourceTable::Config &to, const QVResourceTable::Config &from)
{
    std::memcpy(to.language, from.language, sizeof to.language);
    std::memcpy(to.country, from.country, sizeof to.country);
    std::memcpy(to.localeScript, from.localeScript, sizeof to.localeScript);
    std::memcpy(to.localeVariant, from.localeVariant, sizeof to.localeVariant);
}

QByteArray localeKey(const QVResourceTable::Config &c)
{
    QByteArray key;
    // 16 bytes: language, country, script and variant. Chunks with equal keys have the same locale
    // and share a group.
    key.append(c.language, 2).append(c.country, 2).append(c.localeScript, 4).append(c.localeVariant, 8);
    return key;
}

} // namespace

// Callers must hold m_cache.lock, as bestEntry does. The result is built once per id and kept
// until the next parse.
std::shared_ptr<QVResourceTable::Candidates> QVResourceTable::candidates(quint32 id) const
{
    if (auto found = m_cache.candidates.constFind(id); found != m_cache.candidates.constEnd())
        return *found;
    auto c = std::make_shared<Candidates>();
    c->package = package(quint8(id >> 24));
    if (c->package) {
        const auto chunks = c->package->types.constFind(quint8(id >> 16));
        if (chunks != c->package->types.constEnd()) {
            QHash<QByteArray, qsizetype> groupOf;
            for (const TypeChunk &t : *chunks) {
                // Chunks that lack this entry never become candidates.
                if (entryOffset(t, id & 0xffff) < 0)
                    continue;
                const QByteArray key = localeKey(t.config);
                auto g = groupOf.constFind(key);
                if (g == groupOf.constEnd()) {
                    Candidates::Group group;
                    copyLocale(group.locale, t.config);
                    // The new group's index is its position before the append below. Locale-less
                    // groups go to noLocale; others are indexed by language so that bestEntry
                    // looks only at the request's language.
                    g = groupOf.insert(key, c->groups.size());
                    if (hasLocale(t.config))
                        c->byLanguage[languageCode(t.config)].append(c->groups.size());
                    else
                        c->noLocale.append(c->groups.size());
                    c->groups.append(group);
                }
                c->groups[*g].chunks.append(&t);
            }
        }
    }
    m_cache.candidates.insert(id, c);
    return c;
}

// Within one group every chunk has the same locale, so which of them serves a request best
// does not depend on the request's locale: the answer is kept for every locale asked.
const QVResourceTable::TypeChunk *QVResourceTable::groupBest(Candidates &c, qsizetype group, const Config &request,
                                                             const QByteArray &rest) const
{
    // The cache key is the group plus the request without its locale (rest), so requests that
    // differ only in locale share one answer.
    const QPair<qsizetype, QByteArray> key{group, rest};
    if (auto found = c.bests.constFind(key); found != c.bests.constEnd())
        return *found;
    Config asked = request;
    // The request takes the group's own locale, so match and isBetterThan compare only the
    // non-locale qualifiers; the locale check is left to bestEntry.
    copyLocale(asked, c.groups.at(group).locale);
    const TypeChunk *best = nullptr;
    for (const TypeChunk *t : std::as_const(c.groups.at(group).chunks)) {
        if (!t->config.match(asked))
            continue;
        // On a tie the earlier chunk in the group is kept.
        if (best && !t->config.isBetterThan(best->config, asked))
            continue;
        best = t;
    }
    c.bests.insert(key, best);
    return best;
}

std::optional<QVResourceTable::Entry> QVResourceTable::bestEntry(quint32 id, const Config &config) const
{
    // The lock guards the shared candidate cache, which is filled on demand by a const method.
    const std::lock_guard lock(m_cache.lock);
    const std::shared_ptr<Candidates> c = candidates(id);
    if (!c->package)
        return std::nullopt;
    Config neutral = config;
    // Copying the locale of a default Config clears the request's locale fields, leaving only the
    // non-locale qualifiers for the cache key.
    copyLocale(neutral, Config());
    const QByteArray rest = neutral.key();
    QList<const TypeChunk *> contenders;
    const auto consider = [&](qsizetype group) {
        // The group's best must also match the full request, which checks the locale the group's
        // answer ignored.
        if (const TypeChunk *t = groupBest(*c, group, config, rest); t && t->config.match(config))
            contenders.append(t);
    };
    for (const qsizetype group : std::as_const(c->noLocale))
        consider(group);
    // Groups of other languages are skipped, since match rejects any resource whose language
    // differs from the request's.
    if (hasLocale(config))
        for (const qsizetype group : c->byLanguage.value(languageCode(config)))
            consider(group);
    // In table order, so that of two equally good entries the first serves, as it would
    // in a scan of the whole type.
    std::sort(contenders.begin(), contenders.end(),
              [](const TypeChunk *a, const TypeChunk *b) { return a->offset < b->offset; });
    const TypeChunk *best = nullptr;
    for (const TypeChunk *t : std::as_const(contenders))
        if (!best || t->config.isBetterThan(best->config, config))
            best = t;
    // readEntry can still refuse the chosen entry, for example when its string is not in the pool;
    // the result is then no entry.
    return best ? readEntry(*c->package, *best, id & 0xffff) : std::nullopt;
}

std::optional<QVResValue> QVResourceTable::resolve(const QVResValue &value, const Config &config) const
{
    QVResValue v = value;
    // Data 0 is a reference to nothing (@null) and is returned as it is. A chain @a to @b to
    // "text" takes two lookups.
    for (int step = 0; v.isReference() && v.data != 0; ++step) {
        if (step == kMaxReferenceSteps)
            return std::nullopt;
        const std::optional<Entry> e = bestEntry(v.data, config);
        // A map entry has no single value to resolve to.
        if (!e || e->complex)
            return std::nullopt;
        v = e->value;
    }
    return v;
}

QString QVResourceTable::resourceName(quint32 id) const
{
    const Package *p = package(quint8(id >> 24));
    if (!p)
        return QString();
    const quint8 typeId = quint8(id >> 16);
    const auto chunks = p->types.constFind(typeId);
    if (chunks == p->types.constEnd())
        return QString();
    for (const TypeChunk &t : *chunks) {
        if (auto e = readEntry(*p, t, id & 0xffff)) {
            // Type names are indexed from type id 1, shifted by the package's typeIdOffset; a
            // missing name shows as "?".
            const QString type = p->typeNames.at(quint32(typeId) - 1 - p->typeIdOffset);
            return (type.isNull() ? QStringLiteral("?") : type) % u'/' % e->key;
        }
    }
    return QString();
}

QString QVResourceTable::referenceText(quint32 id, const QVResourceTable *framework, QChar sign) const
{
    // Id 0 is the null reference.
    if (id == 0)
        return sign == u'@' ? QStringLiteral("@null") : QStringLiteral("?0x00000000");
    // Ids in package 0x01 are named from the framework table and get the "android:" prefix. With
    // no framework table, or no name found, the id is printed as hex.
    const bool system = (id >> 24) == 0x01;
    const QString name = system ? (framework ? framework->resourceName(id) : QString()) : resourceName(id);
    if (name.isNull())
        return sign + QStringLiteral("0x%1").arg(id, 8, 16, QLatin1Char('0'));
    return sign + (system ? QStringLiteral("android:") : QString()) + name;
}

QString QVResourceTable::valueText(const QVResValue &value, const QVResourceTable *framework) const
{
    switch (value.type) {
    case QVResValue::String: {
        QString quoted = value.string;
        // Backslashes are escaped first so the backslashes added for quotes are not doubled. For
        // example, a"b becomes "a\"b".
        quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        quoted.replace(u'\n', QStringLiteral("\\n"));
        return u'"' + quoted + u'"';
    }
    case QVResValue::Reference:
    case QVResValue::DynamicReference:
        return referenceText(value.data, framework);
    case QVResValue::Attribute:
    case QVResValue::DynamicAttribute:
        return referenceText(value.data, framework, u'?');
    default:
        return value.toString();
    }
}

QList<QVResourceTable::PackageInfo> QVResourceTable::packages() const
{
    QList<PackageInfo> out;
    for (const Package &p : m_packages) {
        PackageInfo info{quint8(p.id), p.name, {}};
        QList<quint8> ids = p.types.keys();
        std::sort(ids.begin(), ids.end());
        for (const quint8 id : std::as_const(ids)) {
            Type t{id, p.typeNames.at(quint32(id) - 1 - p.typeIdOffset), 0};
            if (t.name.isNull())
                t.name = QStringLiteral("?");
            for (const TypeChunk &c : p.types.value(id)) {
                // A sparse chunk lists (index, offset) pairs: the largest index tells.
                const quint32 n = (c.flags & kTypeSparse) && c.entryCount
                    ? quint32(u16(m_data, c.offset + c.headerSize + 4 * qint64(c.entryCount - 1))) + 1
                    : c.entryCount;
                // A type's count is the largest over all its chunks.
                t.entryCount = std::max(t.entryCount, n);
            }
            info.types.append(t);
        }
        out.append(info);
    }
    return out;
}

QString QVResourceTable::Config::qualifiers() const
{
    QStringList q;
    if (mcc)
        q << QStringLiteral("mcc%1").arg(mcc, 3, 10, QLatin1Char('0'));
    if (mnc)
        q << (mnc == 0xffff ? QStringLiteral("mnc00") : QStringLiteral("mnc%1").arg(mnc, 2, 10, QLatin1Char('0')));
    const QString lang = unpackCode(language, 'a'), region = unpackCode(country, '0');
    const QString script = QString::fromLatin1(localeScript, qstrnlen(localeScript, 4));
    const QString variant = QString::fromLatin1(localeVariant, qstrnlen(localeVariant, 8));
    // A script or variant forces the b+ form, e.g. "b+sr+Latn"; otherwise the short form is used,
    // e.g. "en-rUS".
    if (!script.isEmpty() || !variant.isEmpty()) {
        QString b = QStringLiteral("b+") + lang;
        for (const QString &part : {script, region, variant})
            if (!part.isEmpty())
                b += u'+' + part;
        q << b;
    } else if (!lang.isEmpty()) {
        q << (region.isEmpty() ? lang : lang + QStringLiteral("-r") + region);
    }
    if (screenLayout & kLayoutDir)
        q << ((screenLayout & kLayoutDir) == 0x40 ? QStringLiteral("ldltr") : QStringLiteral("ldrtl"));
    if (smallestScreenWidthDp)
        q << QStringLiteral("sw%1dp").arg(smallestScreenWidthDp);
    if (screenWidthDp)
        q << QStringLiteral("w%1dp").arg(screenWidthDp);
    if (screenHeightDp)
        q << QStringLiteral("h%1dp").arg(screenHeightDp);
    static const char *const kSizes[] = {nullptr, "small", "normal", "large", "xlarge"};
    // Only values present in the lookup tables are printed; for example, ui mode type 1 and
    // out-of-range sizes add nothing.
    if (const int size = screenLayout & kScreenSize; size > 0 && size < 5)
        q << QLatin1StringView(kSizes[size]);
    if (screenLayout & kScreenLong)
        q << ((screenLayout & kScreenLong) == 0x20 ? QStringLiteral("long") : QStringLiteral("notlong"));
    if (screenLayout2 & kScreenRound)
        q << ((screenLayout2 & kScreenRound) == 2 ? QStringLiteral("round") : QStringLiteral("notround"));
    if (colorMode & kWideColor)
        q << ((colorMode & kWideColor) == 2 ? QStringLiteral("widecg") : QStringLiteral("nowidecg"));
    if (colorMode & kHdr)
        q << ((colorMode & kHdr) == 8 ? QStringLiteral("highdr") : QStringLiteral("lowdr"));
    static const char *const kOrientations[] = {nullptr, "port", "land", "square"};
    if (orientation > 0 && orientation < 4)
        q << QLatin1StringView(kOrientations[orientation]);
    static const char *const kUiTypes[] = {nullptr, nullptr, "desk", "car", "television", "appliance", "watch", "vrheadset"};
    if (const int type = uiMode & kUiModeType; type > 1 && type < 8)
        q << QLatin1StringView(kUiTypes[type]);
    if (uiMode & kUiModeNight)
        q << ((uiMode & kUiModeNight) == 0x20 ? QStringLiteral("night") : QStringLiteral("notnight"));
    switch (density) {
    case 0: break;
    case 120: q << QStringLiteral("ldpi"); break;
    case 160: q << QStringLiteral("mdpi"); break;
    case 213: q << QStringLiteral("tvdpi"); break;
    case 240: q << QStringLiteral("hdpi"); break;
    case 320: q << QStringLiteral("xhdpi"); break;
    case 480: q << QStringLiteral("xxhdpi"); break;
    case 640: q << QStringLiteral("xxxhdpi"); break;
    case Config::kDensityAny: q << QStringLiteral("anydpi"); break;
    case Config::kDensityNone: q << QStringLiteral("nodpi"); break;
    default: q << QStringLiteral("%1dpi").arg(density);
    }
    static const char *const kTouch[] = {nullptr, "notouch", "stylus", "finger"};
    if (touchscreen > 0 && touchscreen < 4)
        q << QLatin1StringView(kTouch[touchscreen]);
    static const char *const kKeys[] = {nullptr, "keysexposed", "keyshidden", "keyssoft"};
    if (const int keys = inputFlags & kKeysHidden; keys > 0)
        q << QLatin1StringView(kKeys[keys]);
    static const char *const kKeyboards[] = {nullptr, "nokeys", "qwerty", "12key"};
    if (keyboard > 0 && keyboard < 4)
        q << QLatin1StringView(kKeyboards[keyboard]);
    if (const int nav = (inputFlags & kNavHidden) >> 2; nav == 1 || nav == 2)
        q << (nav == 1 ? QStringLiteral("navexposed") : QStringLiteral("navhidden"));
    static const char *const kNavigation[] = {nullptr, "nonav", "dpad", "trackball", "wheel"};
    if (navigation > 0 && navigation < 5)
        q << QLatin1StringView(kNavigation[navigation]);
    if (screenWidth || screenHeight)
        q << QStringLiteral("%1x%2").arg(std::max(screenWidth, screenHeight)).arg(std::min(screenWidth, screenHeight));
    if (sdkVersion)
        q << QStringLiteral("v%1").arg(sdkVersion);
    // Qualifiers are joined with '-' in the fixed order above; an all-zero configuration gives an
    // empty string.
    return q.join(u'-');
}

QStringList QVResourceTable::locales() const
{
    QSet<QString> distinct;
    // Duplicate locales across configurations collapse to one; the default configuration
    // contributes "".
    for (const Config &c : m_configs)
        distinct.insert(c.locale());
    QStringList out(distinct.begin(), distinct.end());
    // Sorted by Latin-1 bytes, so the order does not depend on the user's locale.
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return a.toLatin1() < b.toLatin1(); });
    return out;
}
