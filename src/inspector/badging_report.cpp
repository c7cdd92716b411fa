#include "inspector/badging_report.h"

#include "text/string_utils.h"

namespace {

// Lines are found with the matcher, anchored at a line start; "(.*)" keeps to one line.
const QString kLineStart = QStringLiteral("(?:^|\\n)[ \\t]*");

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r';
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.';
}

// Does text start with an attribute: a word followed by ='?
bool startsWithAttribute(QStringView text)
{
    if (text.isEmpty() || !(text.front().isLetter() || text.front() == u'_'))
        return false;
    qsizetype i = 1;
    while (i < text.size() && isWordChar(text.at(i)))
        ++i;
    return i + 1 < text.size() && text.at(i) == u'=' && text.at(i + 1) == u'\'';
}

// The value whose opening quote stands just before `from`: it runs to the first quote
// followed by the end of the line or by blanks and the next attribute. Without such a
// quote the value runs to the end of the line. *end is the index after the value's field.
QString readValue(QStringView line, qsizetype from, qsizetype *end)
{
    for (qsizetype q = line.indexOf(u'\'', from); q >= 0; q = line.indexOf(u'\'', q + 1)) {
        qsizetype j = q + 1;
        while (j < line.size() && isBlank(line.at(j)))
            ++j;
        const bool closes = j == line.size() || (j > q + 1 && startsWithAttribute(line.mid(j)));
        if (closes) {
            *end = q + 1;
            return QVBadgingReport::unescape(line.mid(from, q - from));
        }
    }
    qsizetype stop = line.size();
    while (stop > from && isBlank(line.at(stop - 1)))
        --stop;
    *end = line.size();
    return QVBadgingReport::unescape(line.mid(from, stop - from));
}

// The value of attribute `key` (first occurrence, name compared without case) in the
// attribute part of a line; null when the line lacks it.
QString attribute(QStringView attributes, QStringView key)
{
    qsizetype i = 0;
    while (i < attributes.size()) {
        while (i < attributes.size() && isBlank(attributes.at(i)))
            ++i;
        if (i >= attributes.size())
            break;
        if (startsWithAttribute(attributes.mid(i))) {
            const qsizetype eq = attributes.indexOf(u'=', i);
            const QStringView name = attributes.mid(i, eq - i);
            qsizetype end = 0;
            const QString value = readValue(attributes, eq + 2, &end);
            if (name.compare(key, Qt::CaseInsensitive) == 0)
                return value.isNull() ? QStringLiteral("") : value;
            i = end;
        } else {
            // An unnamed value such as 'small': skip the word.
            while (i < attributes.size() && !isBlank(attributes.at(i)))
                ++i;
        }
    }
    return QString();
}

// A single-valued line ("sdkVersion:'21'"), given the text after the opening quote: the
// value runs to the line's last quote, so quotes and what looks like further fields
// inside it stay part of it. Without a closing quote it runs to the end of the line.
QString singleValue(QStringView afterQuote)
{
    qsizetype end = afterQuote.lastIndexOf(u'\'');
    if (end < 0) {
        end = afterQuote.size();
        while (end > 0 && isBlank(afterQuote.at(end - 1)))
            --end;
    }
    return QVBadgingReport::unescape(afterQuote.left(end));
}

QStringList lines(const QString &report, const QString &pattern)
{
    return QVStringUtils::matchString(report, kLineStart + pattern);
}

QString firstSingleValue(const QString &report, const QString &key)
{
    const QStringList found = lines(report, key + QStringLiteral(":'(.*)"));
    return found.isEmpty() ? QStringLiteral("") : singleValue(found.constFirst());
}

} // namespace

QString QVBadgingReport::unescape(QStringView raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == u'\\' && i + 1 < raw.size()) {
            const QChar next = raw.at(i + 1);
            if (next == u'\\' || next == u'"') {
                out += next;
                ++i;
                continue;
            }
            if (next == u'n') {
                out += u'\n';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out.isNull() ? QStringLiteral("") : out;
}

QVBadgingReport QVBadgingReport::parse(const QString &report)
{
    QVBadgingReport r;
    const QString empty = QStringLiteral("");
    r.m_packageName = r.m_versionCode = r.m_versionName = empty;
    r.m_buildVersion = r.m_sdkVersion = r.m_targetSDK = r.m_activityName = empty;
    r.m_applicationLabel = r.m_platformBuildVersion = empty;
    if (report.isEmpty())
        return r;

    // Exactly one package line, or the three values stay empty.
    const QStringList packages = lines(report, QStringLiteral("package:(.*)"));
    if (packages.size() == 1) {
        const QString &line = packages.constFirst();
        r.m_packageName = attribute(line, u"name");
        r.m_versionCode = attribute(line, u"versionCode");
        r.m_versionName = attribute(line, u"versionName");
        r.m_compileSdkVersion = attribute(line, u"compileSdkVersion").toInt();
        r.m_platformBuildVersionCode = attribute(line, u"platformBuildVersionCode").toInt();
        for (QString *v : {&r.m_packageName, &r.m_versionCode, &r.m_versionName}) {
            if (v->isNull())
                *v = empty;
        }
    }

    // The first line, of any kind, that carries the attribute.
    for (const QString &line : lines(report, QStringLiteral("[\\w-]+:(.*)"))) {
        const QString v = attribute(line, u"platformBuildVersionName");
        if (!v.isNull()) {
            r.m_buildVersion = v;
            r.m_platformBuildVersion = v;
            break;
        }
    }

    r.m_sdkVersion = firstSingleValue(report, QStringLiteral("sdkVersion"));
    r.m_targetSDK = firstSingleValue(report, QStringLiteral("targetSdkVersion"));

    for (const QString &line : lines(report, QStringLiteral("launchable-activity:(.*)"))) {
        const QString v = attribute(line, u"name");
        if (!v.isNull()) {
            r.m_activityName = v;
            break;
        }
    }

    // The locale key ends at the first ":'".
    const QStringList labels = lines(report, QStringLiteral("application-label-?(.*?):'(.*)"));
    for (qsizetype i = 0; i + 1 < labels.size(); i += 2)
        r.m_labels.append({labels.at(i).isNull() ? empty : labels.at(i), singleValue(labels.at(i + 1))});

    const QStringList icons = lines(report, QStringLiteral("application-icon-(\\d+):'(.*)"));
    for (qsizetype i = 0; i + 1 < icons.size(); i += 2)
        r.m_icons.append({icons.at(i), singleValue(icons.at(i + 1))});

    const QStringList apps = lines(report, QStringLiteral("application:(.*)"));
    if (!apps.isEmpty()) {
        const QString v = attribute(apps.constFirst(), u"label");
        if (!v.isNull())
            r.m_applicationLabel = v;
    }

    QStringList implied;
    for (const QString &line : lines(report, QStringLiteral("uses-implied-permission:(.*)")))
        implied << attribute(line, u"name");
    const QStringList permissions = lines(report, QStringLiteral("uses-permission(?:-sdk-23)?:(.*)"));
    for (const QString &line : permissions) {
        QString name = attribute(line, u"name");
        // Older aapt wrote the bare name: uses-permission:'P'.
        if (name.isNull() && line.startsWith(u'\''))
            name = singleValue(QStringView(line).mid(1));
        if (!name.isNull()) {
            r.m_permissions << name;
            bool numeric = false;
            const int max = attribute(line, u"maxSdkVersion").toInt(&numeric);
            // aapt prints an implied permission after all requested ones.
            r.m_permissionDetails.append({name, numeric ? max : -1, implied.contains(name)});
        }
    }
    return r;
}

QVBadgingReport QVBadgingReport::fromManifest(const QVApkManifest::Badging &b)
{
    QVBadgingReport r;
    const auto orEmpty = [](const QString &s) { return s.isNull() ? QStringLiteral("") : s; };
    r.m_packageName = orEmpty(b.packageName);
    r.m_versionCode = orEmpty(b.versionCode);
    r.m_versionName = orEmpty(b.versionName);
    r.m_buildVersion = orEmpty(b.platformBuildVersionName);
    r.m_sdkVersion = orEmpty(b.sdkVersion);
    r.m_targetSDK = orEmpty(b.targetSdkVersion);
    r.m_activityName = orEmpty(b.launchableActivity);
    r.m_applicationLabel = orEmpty(b.applicationLabel);
    for (const QVApkManifest::Badging::Label &l : b.labels)
        r.m_labels.append({orEmpty(l.locale), orEmpty(l.label)});
    for (const QVApkManifest::Badging::Icon &i : b.icons)
        r.m_icons.append({QString::number(i.density), orEmpty(i.path)});
    for (const QVApkManifest::Permission &p : b.permissions) {
        r.m_permissions << p.name;
        r.m_permissionDetails.append({p.name, p.maxSdkVersion, p.implied});
    }
    r.m_compileSdkVersion = b.compileSdkVersion;
    r.m_platformBuildVersionCode = b.platformBuildVersionCode;
    r.m_platformBuildVersion = orEmpty(b.platformBuildVersion);
    return r;
}

QString QVBadgingReport::appName() const
{
    if (!m_labels.isEmpty())
        return m_labels.constFirst().label;
    return m_applicationLabel.isNull() ? QStringLiteral("") : m_applicationLabel;
}

QVBadgingReport::Icon QVBadgingReport::selectedIcon() const
{
    return m_icons.isEmpty() ? Icon{} : m_icons.constLast();
}

bool QVBadgingReport::isEmpty() const
{
    return m_packageName.isEmpty() && m_versionCode.isEmpty() && m_versionName.isEmpty()
        && m_buildVersion.isEmpty() && m_sdkVersion.isEmpty() && m_targetSDK.isEmpty()
        && m_activityName.isEmpty() && m_applicationLabel.isEmpty() && m_labels.isEmpty()
        && m_icons.isEmpty() && m_permissions.isEmpty();
}

const QVApkPermission *QVBadgingReport::permissionNote(const QString &name,
                                                      const QVWraskUtils::PermissionTable *table,
                                                      bool permissionSwitch)
{
    if (!permissionSwitch || !table)
        return nullptr;
    const auto it = table->constFind(name);
    return it == table->constEnd() ? nullptr : &it.value();
}

QStringList QVBadgingReport::permissionLines(const QVWraskUtils::PermissionTable *table,
                                             bool permissionSwitch) const
{
    QStringList out;
    for (const QString &name : m_permissions) {
        out << name;
        if (const QVApkPermission *p = permissionNote(name, table, permissionSwitch))
            out << QString(p->title() % u"\n(" % p->memo() % u')');
        out << QStringLiteral("");
    }
    return out;
}
