/*
 * Reads a compiled AndroidManifest.xml, with resources.arsc when the archive has one, and answers
 * questions about the app from the element tree. read fetches both members from a zip and hands
 * them to parse, which keeps the tree and, for a non-empty table, the parsed table; the queries
 * then walk the tree that parse left. Attributes are found by framework id through find. text and
 * integer return the value as written and flag a wrong type through an optional error, while the
 * resolved forms follow references through the table for a device configuration, defaultDevice
 * unless told otherwise. badging rebuilds aapt's report: permissions and features as declared,
 * plus those implied by permissions, SDK levels and orientations, each with its reasons.
 */
#include "apk/apk_manifest.h"

#include "apk/zip_archive.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>

namespace {

// Framework attribute ids (android.R.attr).
enum : quint32 {
    kLabel = 0x01010001,
    kScreenOrientation = 0x0101001e,
    kIcon = 0x01010002,
    kName = 0x01010003,
    kPermission = 0x01010006,
    kReadPermission = 0x01010007,
    kWritePermission = 0x01010008,
    kDebuggable = 0x0101000f,
    kExported = 0x01010010,
    kTargetActivity = 0x01010202,
    kMinSdkVersion = 0x0101020c,
    kVersionCode = 0x0101021b,
    kVersionName = 0x0101021c,
    kTargetSdkVersion = 0x01010270,
    kMaxSdkVersion = 0x01010271,
    kTestOnly = 0x01010272,
    kAllowBackup = 0x01010280,
    kGlEsVersion = 0x01010281,
    kRequired = 0x0101028e,
    kExtractNativeLibs = 0x010104ea,
    kUsesCleartextTraffic = 0x010104ec,
    kCompileSdkVersion = 0x01010572,
    kCompileSdkVersionCodename = 0x01010573,
};

// Gives each id in the enum its attribute name, handed to find beside the id; other ids get a null
// string.
QString androidName(quint32 id)
{
    switch (id) {
    case kLabel: return QStringLiteral("label");
    case kScreenOrientation: return QStringLiteral("screenOrientation");
    case kIcon: return QStringLiteral("icon");
    case kName: return QStringLiteral("name");
    case kPermission: return QStringLiteral("permission");
    case kReadPermission: return QStringLiteral("readPermission");
    case kWritePermission: return QStringLiteral("writePermission");
    case kDebuggable: return QStringLiteral("debuggable");
    case kExported: return QStringLiteral("exported");
    case kTargetActivity: return QStringLiteral("targetActivity");
    case kMinSdkVersion: return QStringLiteral("minSdkVersion");
    case kVersionCode: return QStringLiteral("versionCode");
    case kVersionName: return QStringLiteral("versionName");
    case kTargetSdkVersion: return QStringLiteral("targetSdkVersion");
    case kMaxSdkVersion: return QStringLiteral("maxSdkVersion");
    case kTestOnly: return QStringLiteral("testOnly");
    case kAllowBackup: return QStringLiteral("allowBackup");
    case kGlEsVersion: return QStringLiteral("glEsVersion");
    case kRequired: return QStringLiteral("required");
    case kExtractNativeLibs: return QStringLiteral("extractNativeLibs");
    case kUsesCleartextTraffic: return QStringLiteral("usesCleartextTraffic");
    case kCompileSdkVersion: return QStringLiteral("compileSdkVersion");
    case kCompileSdkVersionCodename: return QStringLiteral("compileSdkVersionCodename");
    default: return QString();
    }
}

const QVBinaryXml::Attribute *find(const QVBinaryXml::Element &e, quint32 id)
{
    return e.attribute(id, androidName(id));
}

// Declaring a feature declares the features it refines.
QStringList parentFeatures(const QString &name)
{
    // Used only for required features: declaring android.hardware.touchscreen.multitouch.distinct
    // as required also declares multitouch and touchscreen as required.
    if (name == u"android.hardware.camera.autofocus" || name == u"android.hardware.camera.flash")
        return {QStringLiteral("android.hardware.camera")};
    if (name == u"android.hardware.location.gps" || name == u"android.hardware.location.network")
        return {QStringLiteral("android.hardware.location")};
    if (name == u"android.hardware.faketouch.multitouch")
        return {QStringLiteral("android.hardware.faketouch")};
    if (name == u"android.hardware.faketouch.multitouch.distinct" || name == u"android.hardware.faketouch.multitouch.jazzhands")
        return {QStringLiteral("android.hardware.faketouch.multitouch"), QStringLiteral("android.hardware.faketouch")};
    if (name == u"android.hardware.touchscreen.multitouch")
        return {QStringLiteral("android.hardware.touchscreen")};
    if (name == u"android.hardware.touchscreen.multitouch.distinct"
        || name == u"android.hardware.touchscreen.multitouch.jazzhands")
        return {QStringLiteral("android.hardware.touchscreen.multitouch"), QStringLiteral("android.hardware.touchscreen")};
    return {};
}

// The hardware a permission implies, with aapt's reasons; `target` is the target SDK as
// far as the manifest has told it.
template<typename Imply>
void impliedByPermission(int target, const QString &name, bool sdk23, const Imply &imply)
{
    // For CAMERA the reason reads "requested android.permission.CAMERA permission".
    const QString requested = QStringLiteral("requested %1 permission").arg(name);
    const auto is = [&name](std::initializer_list<const char16_t *> names) {
        for (const char16_t *n : names)
            if (name == QStringView(n))
                return true;
        return false;
    };
    if (name == u"android.permission.CAMERA") {
        imply(QStringLiteral("android.hardware.camera"), requested, sdk23);
    } else if (name == u"android.permission.ACCESS_FINE_LOCATION" || name == u"android.permission.ACCESS_COARSE_LOCATION") {
        // With target 19, ACCESS_FINE_LOCATION implies android.hardware.location.gps for two
        // reasons, the request and "targetSdkVersion < 21". It then implies
        // android.hardware.location for the request alone.
        if (target < 21) {
            const QString detail = name == u"android.permission.ACCESS_FINE_LOCATION"
                                       ? QStringLiteral("android.hardware.location.gps")
                                       : QStringLiteral("android.hardware.location.network");
            imply(detail, requested, sdk23);
            imply(detail, QStringLiteral("targetSdkVersion < 21"), sdk23);
        }
        imply(QStringLiteral("android.hardware.location"), requested, sdk23);
    } else if (is({u"android.permission.ACCESS_MOCK_LOCATION", u"android.permission.ACCESS_LOCATION_EXTRA_COMMANDS",
                   u"android.permission.INSTALL_LOCATION_PROVIDER"})) {
        imply(QStringLiteral("android.hardware.location"), requested, sdk23);
    } else if (name == u"android.permission.BLUETOOTH" || name == u"android.permission.BLUETOOTH_ADMIN") {
        // Target is still 0 when no uses-sdk came before the permission, and then Bluetooth
        // implies nothing.
        if (target > 4) {
            imply(QStringLiteral("android.hardware.bluetooth"), requested, sdk23);
            imply(QStringLiteral("android.hardware.bluetooth"), QStringLiteral("targetSdkVersion > 4"), sdk23);
        }
    } else if (name == u"android.permission.RECORD_AUDIO") {
        imply(QStringLiteral("android.hardware.microphone"), requested, sdk23);
    } else if (is({u"android.permission.ACCESS_WIFI_STATE", u"android.permission.CHANGE_WIFI_STATE",
                   u"android.permission.CHANGE_WIFI_MULTICAST_STATE"})) {
        imply(QStringLiteral("android.hardware.wifi"), requested, sdk23);
    } else if (is({u"android.permission.CALL_PHONE", u"android.permission.CALL_PRIVILEGED",
                   u"android.permission.MODIFY_PHONE_STATE", u"android.permission.PROCESS_OUTGOING_CALLS",
                   u"android.permission.READ_SMS", u"android.permission.RECEIVE_SMS", u"android.permission.RECEIVE_MMS",
                   u"android.permission.RECEIVE_WAP_PUSH", u"android.permission.SEND_SMS",
                   u"android.permission.WRITE_APN_SETTINGS", u"android.permission.WRITE_SMS"})) {
        // Every telephony permission gives the same reason, so several of them leave a single
        // reason on the feature.
        imply(QStringLiteral("android.hardware.telephony"), QStringLiteral("requested a telephony permission"), sdk23);
    }
}

bool isInteger(const QVResValue &v)
{
    // Relies on the order of QVResValue's types: every type from IntDec to ColorRgb4 counts as an
    // integer.
    return v.type >= QVResValue::IntDec && v.type <= QVResValue::ColorRgb4;
}

// A class name as the platform completes it: ".Main" and "Main" belong to the package.
QString componentName(const QString &package, const QString &name)
{
    // With package com.x, ".Main" and "Main" both give com.x.Main, while "a.b.Main" stays as
    // written; an empty name gives "com.x.".
    const qsizetype dot = name.indexOf(u'.');
    if (dot == 0)
        return package + name;
    if (dot < 0)
        return package % u'.' % name;
    return name;
}

} // namespace

QVResourceTable::Config QVApkManifest::defaultDevice()
{
    QVResourceTable::Config c;
    c.setLocale(u"en-US");
    c.orientation = 1; // portrait
    c.density = QVResourceTable::Config::kDensityMedium;
    // 10000 is the level targetSdk gives a codename, newer than any release.
    c.sdkVersion = 10000;
    c.screenWidthDp = 320;
    c.screenHeightDp = 480;
    c.smallestScreenWidthDp = 320;
    c.screenLayout = 2; // normal size
    return c;
}

bool QVApkManifest::fail(const QString &reason)
{
    // Keeps the reason in m_error and returns false, so callers can return the call directly.
    m_error = reason;
    return false;
}

bool QVApkManifest::read(QVZipArchive &apk)
{
    const QVZipArchive::Entry *manifest = apk.find(QStringLiteral("AndroidManifest.xml"));
    if (!manifest)
        return fail(QStringLiteral("the archive has no AndroidManifest.xml"));
    // A null result is a failed read; kMaxManifestBytes caps the size read.
    const QByteArray xml = apk.read(*manifest, kMaxManifestBytes);
    if (xml.isNull())
        return fail(QStringLiteral("AndroidManifest.xml cannot be read: %1").arg(apk.error()));
    QByteArray table;
    // A missing resources.arsc is not an error: the table stays empty and parse skips it.
    if (const QVZipArchive::Entry *arsc = apk.find(QStringLiteral("resources.arsc"))) {
        table = apk.read(*arsc, kMaxTableBytes);
        if (table.isNull())
            return fail(QStringLiteral("resources.arsc cannot be read: %1").arg(apk.error()));
    }
    return parse(xml, table);
}

bool QVApkManifest::parse(const QByteArray &manifest, const QByteArray &table)
{
    // Both are reset first, so a failed parse never leaves an earlier table marked usable.
    m_error.clear();
    m_hasTable = false;
    if (!m_xml.parse(manifest))
        return fail(QStringLiteral("AndroidManifest.xml: %1").arg(m_xml.error()));
    if (m_xml.root()->name != u"manifest")
        return fail(QStringLiteral("AndroidManifest.xml does not start with <manifest>"));
    if (!table.isEmpty()) {
        // A table that does not parse fails the whole manifest, though the tree was read.
        if (!m_table.parse(table))
            return fail(QStringLiteral("resources.arsc: %1").arg(m_table.error()));
        m_hasTable = true;
    }
    return true;
}

QString QVApkManifest::text(const QVBinaryXml::Element &e, quint32 id, bool *error) const
{
    const QVBinaryXml::Attribute *a = find(e, id);
    // Absent gives an empty, non-null string and leaves *error alone. A value of another type sets
    // *error, so callers can tell a missing attribute from a mistyped one.
    if (!a)
        return QStringLiteral("");
    if (a->value.type != QVResValue::String) {
        if (error)
            *error = true;
        return QStringLiteral("");
    }
    // The raw attribute text wins when the compiled file carries one; otherwise the typed string
    // is used.
    return !a->rawValue.isNull() ? a->rawValue : a->value.string;
}

QString QVApkManifest::resolvedText(const QVBinaryXml::Element &e, quint32 id, const QVResourceTable::Config &config,
                                    bool *error) const
{
    const QVBinaryXml::Attribute *a = find(e, id);
    if (!a)
        return QStringLiteral("");
    if (a->value.type == QVResValue::String)
        return !a->rawValue.isNull() ? a->rawValue : a->value.string;
    // Anything not a literal string, such as a reference to a string resource, is looked up for
    // `config`. With no table, or a result that is not a string, *error is set and "" returned.
    const std::optional<QVResValue> v = m_hasTable ? m_table.resolve(a->value, config) : std::nullopt;
    if (!v || v->type != QVResValue::String) {
        if (error)
            *error = true;
        return QStringLiteral("");
    }
    return v->string;
}

std::optional<qint32> QVApkManifest::integer(const QVBinaryXml::Element &e, quint32 id, bool *error) const
{
    const QVBinaryXml::Attribute *a = find(e, id);
    if (!a)
        return std::nullopt;
    // A codename written as text is a string, not an integer: *error is set, which is how
    // targetSdk and badging tell a codename from a missing attribute.
    if (!isInteger(a->value)) {
        if (error)
            *error = true;
        return std::nullopt;
    }
    return a->value.toInt();
}

std::optional<qint32> QVApkManifest::resolvedInteger(const QVBinaryXml::Element &e, quint32 id) const
{
    const QVBinaryXml::Attribute *a = find(e, id);
    if (!a)
        return std::nullopt;
    std::optional<QVResValue> v = a->value;
    // References are resolved for defaultDevice only, whatever configuration the caller uses
    // elsewhere; without a table they give nothing.
    if (a->value.isReference())
        v = m_hasTable ? m_table.resolve(a->value, defaultDevice()) : std::nullopt;
    if (!v || !isInteger(*v))
        return std::nullopt;
    return v->toInt();
}

QString QVApkManifest::packageName() const
{
    // The package attribute has no namespace, so it is looked up by plain name.
    const QVBinaryXml::Attribute *a = m_xml.root()->attribute(u"", u"package");
    if (!a || a->value.type != QVResValue::String)
        return QStringLiteral("");
    return !a->rawValue.isNull() ? a->rawValue : a->value.string;
}

int QVApkManifest::targetSdk() const
{
    // Each of the two is taken from the first uses-sdk that gives it; an absent attribute leaves
    // it open for a later uses-sdk.
    std::optional<int> min, target;
    for (const int child : m_xml.root()->children) {
        const QVBinaryXml::Element &e = m_xml.elements().at(child);
        if (e.name != u"uses-sdk")
            continue;
        // A codename stands for the version in development: newer than any release.
        auto level = [&](quint32 id) -> std::optional<int> {
            bool error = false;
            if (auto v = integer(e, id, &error))
                return *v;
            return error ? std::optional<int>(10000) : std::nullopt;
        };
        if (!min)
            min = level(kMinSdkVersion);
        if (!target)
            target = level(kTargetSdkVersion);
    }
    // targetSdkVersion 30 gives 30; minSdkVersion 21 alone gives 21; a string targetSdkVersion
    // such as "S" gives 10000; no uses-sdk at all gives 1.
    return target.value_or(min.value_or(1));
}

QVApkManifest::Flags QVApkManifest::flags() const
{
    // Every flag stays unset unless the first application element carries it as an integer,
    // directly or through a reference; nonzero reads as true.
    Flags f;
    for (const int child : m_xml.root()->children) {
        const QVBinaryXml::Element &e = m_xml.elements().at(child);
        if (e.name != u"application")
            continue;
        auto flag = [&](quint32 id) -> std::optional<bool> {
            if (auto v = resolvedInteger(e, id))
                return *v != 0;
            return std::nullopt;
        };
        f.debuggable = flag(kDebuggable);
        f.testOnly = flag(kTestOnly);
        f.extractNativeLibs = flag(kExtractNativeLibs);
        f.usesCleartextTraffic = flag(kUsesCleartextTraffic);
        f.allowBackup = flag(kAllowBackup);
        break;
    }
    return f;
}

QList<QVApkManifest::Component> QVApkManifest::components() const
{
    QList<Component> out;
    const QList<QVBinaryXml::Element> &all = m_xml.elements();
    const QString package = packageName();
    // The exported defaults below use targetSdk's level, not badging's own reckoning.
    const int target = targetSdk();
    const QVResourceTable::Config device = defaultDevice();
    for (const int app : m_xml.root()->children) {
        if (all.at(app).name != u"application")
            continue;
        for (const int index : all.at(app).children) {
            const QVBinaryXml::Element &e = all.at(index);
            static const QStringList kKinds = {QStringLiteral("activity"), QStringLiteral("activity-alias"),
                                               QStringLiteral("service"), QStringLiteral("receiver"),
                                               QStringLiteral("provider")};
            if (!kKinds.contains(e.name))
                continue;
            Component c;
            c.kind = e.name;
            c.name = componentName(package, text(e, kName));
            if (c.kind == u"activity-alias")
                c.targetActivity = componentName(package, text(e, kTargetActivity));
            // The permission may be a reference, resolved for the default device; providers also
            // read their separate read and write permissions.
            c.permission = resolvedText(e, kPermission, device);
            if (c.kind == u"provider") {
                c.readPermission = resolvedText(e, kReadPermission, device);
                c.writePermission = resolvedText(e, kWritePermission, device);
            }
            // Actions are gathered over all of the component's filters, in first-seen order,
            // without repeats or empty names. A filter with no action still counts for the
            // exported default.
            bool hasFilter = false;
            QSet<QString> seen;
            for (const int f : e.children) {
                if (all.at(f).name != u"intent-filter")
                    continue;
                hasFilter = true;
                for (const int a : all.at(f).children) {
                    if (all.at(a).name != u"action")
                        continue;
                    const QString action = text(all.at(a), kName);
                    if (!action.isEmpty() && !seen.contains(action)) {
                        seen.insert(action);
                        c.actions << action;
                    }
                }
            }
            // An explicit value, resolved if it is a reference, decides on its own and is marked
            // as explicit.
            if (const std::optional<qint32> exported = resolvedInteger(e, kExported)) {
                c.exported = *exported != 0;
                c.exportedExplicit = true;
            } else if (c.kind == u"provider") {
                // Providers were exported by default up to API 16.
                c.exported = target < 17;
            } else {
                // Below Android 12's rules an intent filter exports the component; from
                // them on, a filter without android:exported does not install at all.
                c.exported = hasFilter && target < 31;
            }
            out.append(std::move(c));
        }
        // Only the first application element is read.
        break;
    }
    // An alias without a permission of its own is guarded by its target's.
    QHash<QString, QString> activityPermissions;
    // The first activity of each name wins; an alias whose target is not among the activities gets
    // an empty permission.
    for (const Component &c : std::as_const(out)) {
        if (c.kind == u"activity" && !activityPermissions.contains(c.name))
            activityPermissions.insert(c.name, c.permission);
    }
    for (Component &c : out) {
        if (c.kind == u"activity-alias" && c.permission.isEmpty())
            c.permission = activityPermissions.value(c.targetActivity);
    }
    return out;
}

QVApkManifest::Badging QVApkManifest::badging() const
{
    Badging b;
    const QList<QVBinaryXml::Element> &all = m_xml.elements();
    const QVBinaryXml::Element &root = *m_xml.root();
    const QVResourceTable::Config device = defaultDevice();

    b.packageName = packageName();
    // Read with integer, not resolved; zero, negative, absent or mistyped values all give "".
    const std::optional<qint32> versionCode = integer(root, kVersionCode);
    b.versionCode = versionCode && *versionCode > 0 ? QString::number(*versionCode) : QStringLiteral("");
    b.versionName = resolvedText(root, kVersionName, device);
    if (const QVBinaryXml::Attribute *a = root.attribute(u"", u"platformBuildVersionName")) {
        if (a->value.type == QVResValue::String)
            b.platformBuildVersionName = !a->rawValue.isNull() ? a->rawValue : a->value.string;
        // A non-string platformBuildVersionName is still reported, as its value's text, but leaves
        // platformBuildVersionName unset.
        b.platformBuildVersion = a->value.type == QVResValue::String ? b.platformBuildVersionName : a->value.toString();
    }
    if (const QVBinaryXml::Attribute *a = root.attribute(u"", u"platformBuildVersionCode")) {
        const QString s = a->value.type == QVResValue::String ? a->value.string : QString();
        // An integer is taken as is; a string goes through toInt, which gives 0 for text that is
        // not a number.
        b.platformBuildVersionCode = isInteger(a->value) ? a->value.toInt() : s.toInt();
    }
    if (const std::optional<qint32> compile = integer(root, kCompileSdkVersion); compile && *compile > 0)
        b.compileSdkVersion = *compile;
    b.compileSdkVersionCodename = resolvedText(root, kCompileSdkVersionCodename, device);

    // aapt's own reckoning of the target, for the permissions it implies.
    int target = 0;
    bool writeStorage = false, readStorage = false, readPhoneState = false;
    bool readContacts = false, writeContacts = false, readCallLog = false, writeCallLog = false;
    // -1 stands for no maxSdkVersion, matching the value_or(-1) used for permissions below.
    int writeStorageMax = -1;
    bool seenApplication = false;
    // Features as aapt keeps them: declared ones by name (a later declaration replaces an
    // earlier one), implied ones by name with their reasons.
    QMap<QString, bool> declared;
    struct Implied { bool sdk23 = true; QSet<QString> reasons; };
    QMap<QString, Implied> impliedFeatures;
    // Adding the same reason twice leaves one, since reasons form a set.
    const auto implyFeature = [&impliedFeatures](const QString &name, const QString &reason, bool sdk23) {
        Implied &f = impliedFeatures[name];
        // One reason outside <uses-permission-sdk-23> is enough to make it a plain one.
        f.sdk23 = f.sdk23 && sdk23;
        f.reasons.insert(reason);
    };

    for (const int index : root.children) {
        const QVBinaryXml::Element &e = all.at(index);
        if (e.name == u"uses-sdk") {
            bool error = false;
            const std::optional<qint32> min = integer(e, kMinSdkVersion, &error);
            QString minText;
            // A string minSdkVersion is a codename. "Donut" counts as 4; any other leaves target
            // as it was. minText becomes the resolved text, or "" when it does not resolve.
            if (error) {
                minText = resolvedText(e, kMinSdkVersion, device);
                if (minText == u"Donut")
                    target = 4;
            } else if (min) {
                // An integer minimum replaces target outright, and the target attribute can then
                // only raise it: min 9 with target 23 gives 23, while min 21 with a "Donut" target
                // stays 21.
                target = *min;
                minText = QString::number(*min);
            }
            // Reset before each read so each attribute's type is judged alone; a mistyped
            // maxSdkVersion simply gives no max.
            error = false;
            const std::optional<qint32> max = integer(e, kMaxSdkVersion, &error);
            error = false;
            const std::optional<qint32> targetSdk = integer(e, kTargetSdkVersion, &error);
            QString targetText;
            if (error) {
                targetText = resolvedText(e, kTargetSdkVersion, device);
                if (targetText == u"Donut" && target < 4)
                    target = 4;
            } else if (targetSdk) {
                target = std::max(target, int(*targetSdk));
                targetText = QString::number(*targetSdk);
            }
            // The report's first line of each kind is the one read.
            if (b.sdkVersion.isNull())
                b.sdkVersion = minText;
            if (b.targetSdkVersion.isNull())
                b.targetSdkVersion = targetText;
            if (b.maxSdkVersion.isNull() && max)
                b.maxSdkVersion = QString::number(*max);
        } else if (e.name == u"uses-permission" || e.name == u"uses-permission-sdk-23"
                   || e.name == u"uses-permission-sdk-m") {
            Permission p;
            p.name = text(e, kName);
            // A permission without a name is left out entirely, features it would imply included.
            if (p.name.isEmpty())
                continue;
            // uses-permission-sdk-23 and uses-permission-sdk-m both count as sdk23.
            p.sdk23 = e.name != u"uses-permission";
            p.maxSdkVersion = integer(e, kMaxSdkVersion).value_or(-1);
            p.required = integer(e, kRequired).value_or(1) != 0;
            impliedByPermission(target, p.name, p.sdk23, implyFeature);
            // Only plain uses-permission entries count toward the permissions implied after the
            // loop.
            if (!p.sdk23) {
                if (p.name == u"android.permission.WRITE_EXTERNAL_STORAGE") {
                    writeStorage = true;
                    // The last WRITE_EXTERNAL_STORAGE seen sets the maximum passed on to an
                    // implied READ_EXTERNAL_STORAGE.
                    writeStorageMax = p.maxSdkVersion;
                } else if (p.name == u"android.permission.READ_EXTERNAL_STORAGE") {
                    readStorage = true;
                } else if (p.name == u"android.permission.READ_PHONE_STATE") {
                    readPhoneState = true;
                } else if (p.name == u"android.permission.READ_CONTACTS") {
                    readContacts = true;
                } else if (p.name == u"android.permission.WRITE_CONTACTS") {
                    writeContacts = true;
                } else if (p.name == u"android.permission.READ_CALL_LOG") {
                    readCallLog = true;
                } else if (p.name == u"android.permission.WRITE_CALL_LOG") {
                    writeCallLog = true;
                }
            }
            // Repeated names are appended again.
            b.permissions.append(p);
        } else if (e.name == u"uses-feature") {
            const QString name = text(e, kName);
            if (name.isEmpty()) {
                // The highest OpenGL ES version asked for.
                bool error = false;
                const std::optional<qint32> gl = integer(e, kGlEsVersion, &error);
                // A mistyped glEsVersion is ignored rather than changing the value.
                if (!error && gl)
                    b.glEsVersion = std::max(b.glEsVersion, int(*gl));
                continue;
            }
            // required is true when the attribute is absent or not an integer.
            const bool required = integer(e, kRequired).value_or(1) != 0;
            declared.insert(name, required);
            if (required) {
                // A parent is inserted as required and replaces an earlier not-required
                // declaration of it; a later not-required declaration of the parent replaces it in
                // turn.
                for (const QString &parent : parentFeatures(name))
                    declared.insert(parent, true);
                // The Android extension pack comes with OpenGL ES 3.1.
                if (name == u"android.hardware.opengles.aep")
                    b.glEsVersion = std::max(b.glEsVersion, 0x30001);
            }
        } else if (e.name == u"application" && !seenApplication) {
            // Only the first application element is read; later ones fall through the chain.
            seenApplication = true;
            // Labels for every locale the table knows, icons for every density it has.
            // Real tables hold a few hundred locales and a dozen densities at most; a crafted
            // one may hold thousands of each, every one a lookup: the lists stop at these.
            constexpr qsizetype kMaxLocales = 1000, kMaxDensities = 64;
            // Without a table there are no locales, so no labels and an empty application label.
            const QStringList locales = m_hasTable ? m_table.locales().mid(0, kMaxLocales) : QStringList();
            QString label;
            // Each locale the table lists is tried; one whose label does not resolve to a
            // non-empty string is skipped.
            for (const QString &locale : locales) {
                QVResourceTable::Config c = device;
                c.setLocale(locale);
                const QString l = resolvedText(e, kLabel, c);
                if (l.isEmpty())
                    continue;
                // The default locale's label wins whenever it appears, and the first one found
                // otherwise. For locales "de" then "", the label is taken from "de" and then
                // replaced by the default one.
                if (locale.isEmpty() || label.isEmpty())
                    label = l;
                b.labels.append({locale, l});
            }
            QList<int> densities;
            if (m_hasTable) {
                QSet<int> seen;
                for (const QVResourceTable::Config &c : m_table.configurations())
                    seen.insert(c.density ? c.density : QVResourceTable::Config::kDensityMedium);
                densities = QList<int>(seen.begin(), seen.end());
                std::sort(densities.begin(), densities.end());
                // Sorted ascending, so the cap keeps the lowest densities.
                densities = densities.mid(0, kMaxDensities);
            }
            for (const int density : std::as_const(densities)) {
                QVResourceTable::Config c = device;
                c.density = quint16(density);
                const QString icon = resolvedText(e, kIcon, c);
                if (!icon.isEmpty())
                    b.icons.append({density, icon});
            }
            b.applicationIcon = resolvedText(e, kIcon, device);
            b.applicationLabel = label;

            // The first activity whose filters say MAIN and LAUNCHER.
            for (const int a : e.children) {
                const QVBinaryXml::Element &activity = all.at(a);
                if (activity.name == u"activity") {
                    // landscape, sensorLandscape, reverseLandscape; portrait and its kin.
                    const int orientation = resolvedInteger(activity, kScreenOrientation).value_or(-1);
                    if (orientation == 0 || orientation == 6 || orientation == 8)
                        implyFeature(QStringLiteral("android.hardware.screen.landscape"),
                                     QStringLiteral("one or more activities have specified a landscape orientation"), false);
                    else if (orientation == 1 || orientation == 7 || orientation == 9)
                        implyFeature(QStringLiteral("android.hardware.screen.portrait"),
                                     QStringLiteral("one or more activities have specified a portrait orientation"), false);
                }
                // The orientation check above runs for every activity; the launcher search stops
                // once one is found.
                if (activity.name != u"activity" || !b.launchableActivity.isNull())
                    continue;
                bool main = false, launcher = false;
                for (const int f : activity.children) {
                    if (all.at(f).name != u"intent-filter")
                        continue;
                    for (const int x : all.at(f).children) {
                        const QVBinaryXml::Element &item = all.at(x);
                        if (item.name == u"action" && text(item, kName) == u"android.intent.action.MAIN")
                            main = true;
                        else if (item.name == u"category" && text(item, kName) == u"android.intent.category.LAUNCHER")
                            launcher = true;
                    }
                }
                // MAIN and LAUNCHER may come from different filters of the same activity; the
                // flags gather over all of them.
                if (main && launcher)
                    b.launchableActivity = componentName(b.packageName, text(activity, kName));
            }
        }
    }
    // Without an application element, or with no locales to try, the report holds an empty,
    // non-null label.
    if (b.applicationLabel.isNull())
        b.applicationLabel = QStringLiteral("");

    auto implied = [&b](const QString &name, const QString &reason, int max = -1) {
        Permission p;
        p.name = name;
        p.maxSdkVersion = max;
        p.implied = true;
        p.impliedReason = reason;
        b.permissions.append(p);
    };
    // Target below 4 includes 0, the value when no uses-sdk gives a level. Such an app gets
    // WRITE_EXTERNAL_STORAGE and READ_PHONE_STATE implied, and through writeStorage also
    // READ_EXTERNAL_STORAGE unless it asked for that.
    if (target < 4) {
        if (!writeStorage) {
            implied(QStringLiteral("android.permission.WRITE_EXTERNAL_STORAGE"), QStringLiteral("targetSdkVersion < 4"));
            writeStorage = true;
        }
        if (!readPhoneState)
            implied(QStringLiteral("android.permission.READ_PHONE_STATE"), QStringLiteral("targetSdkVersion < 4"));
    }
    if (!readStorage && writeStorage)
        implied(QStringLiteral("android.permission.READ_EXTERNAL_STORAGE"),
                QStringLiteral("requested WRITE_EXTERNAL_STORAGE"), writeStorageMax);
    if (target < 16) {
        if (!readCallLog && readContacts)
            implied(QStringLiteral("android.permission.READ_CALL_LOG"),
                    QStringLiteral("targetSdkVersion < 16 and requested READ_CONTACTS"));
        if (!writeCallLog && writeContacts)
            implied(QStringLiteral("android.permission.WRITE_CALL_LOG"),
                    QStringLiteral("targetSdkVersion < 16 and requested WRITE_CONTACTS"));
    }

    // Without a touchscreen, declared or implied, every app needs at least fake touch.
    const QString touchscreen = QStringLiteral("android.hardware.touchscreen");
    if (!declared.contains(touchscreen) && !impliedFeatures.contains(touchscreen))
        implyFeature(QStringLiteral("android.hardware.faketouch"), QStringLiteral("default feature for all apps"), false);
    // QMap iterates by name, so declared features come out sorted, ahead of the implied ones.
    for (auto it = declared.cbegin(); it != declared.cend(); ++it) {
        Feature f;
        f.name = it.key();
        f.required = it.value();
        b.features.append(f);
    }
    for (auto it = impliedFeatures.cbegin(); it != impliedFeatures.cend(); ++it) {
        if (declared.contains(it.key()))
            continue; // declared, required or not: the declaration decides
        Feature f;
        f.name = it.key();
        f.implied = true;
        f.sdk23 = it.value().sdk23;
        // Reasons are sorted so their order does not depend on the set's hashing.
        f.reasons = QStringList(it.value().reasons.cbegin(), it.value().reasons.cend());
        f.reasons.sort();
        b.features.append(f);
    }
    return b;
}

QStringList QVApkManifest::Feature::badgingLines() const
{
    const QString quoted = QStringLiteral("name='%1'").arg(name);
    // A declared feature gives one line, uses-feature or uses-feature-not-required by its required
    // flag.
    if (!implied)
        return {(required ? QStringLiteral("uses-feature: ") : QStringLiteral("uses-feature-not-required: ")) + quoted};
    const QString suffix = sdk23 ? QStringLiteral("-sdk-23") : QString();
    // "a", "a, and b", "a, b, and c"
    QString joined;
    // With three reasons a, b, c: after a, i + 2 < 3 holds and adds ", "; after b, only i + 1 < 3
    // holds and adds ", and ", giving "a, b, and c".
    for (qsizetype i = 0; i < reasons.size(); ++i) {
        joined += reasons.at(i);
        if (i + 2 < reasons.size())
            joined += QStringLiteral(", ");
        else if (i + 1 < reasons.size())
            joined += QStringLiteral(", and ");
    }
    // An implied feature gives two lines, both with the -sdk-23 suffix when every reason came from
    // such an element.
    return {QStringLiteral("uses-feature%1: %2").arg(suffix, quoted),
            QStringLiteral("uses-implied-feature%1: %2 reason='%3'").arg(suffix, quoted, joined)};
}
