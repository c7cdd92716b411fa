/*
 * Stores each remembered choice under a fixed key, using a fresh QSettings made by store() for
 * every read and write, so no settings object is kept between calls. Readers accept only the
 * expected type or spelling and otherwise return null, nothing or a default. Writers go through
 * write(), which syncs at once and logs the first failure of the process. setFileForTesting()
 * switches every later call to an INI file of its own.
 */
#include "ui/app_settings.h"

#include <QLoggingCategory>
#include <QSettings>

#include <memory>

Q_LOGGING_CATEGORY(lcSettings, "apkdesk.settings")

namespace {

QString s_testFile;
bool s_writeFailed = false;

const char kFunction[] = "console/function";
const char kApktool[] = "console/apktool";
const char kPermissions[] = "console/explainPermissions";
const char kRecent[] = "console/recentSources";
const char kAapt[] = "console/aapt";
const char kGeometry[] = "window/geometry";
const char kMaximized[] = "window/maximized";
const char kJvmTuning[] = "tools/jvmTuning";

// Because each call opens the store anew, a change of s_testFile takes effect on the next call.
std::unique_ptr<QSettings> store()
{
    if (!s_testFile.isEmpty())
        return std::make_unique<QSettings>(s_testFile, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("apkdesk"), QStringLiteral("apkdesk"));
}

QString text(QAnyStringView key)
{
    const QVariant v = store()->value(key);
    // A value not stored as text reads as a null QString, the same as a missing key.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

void write(QAnyStringView key, const QVariant &value)
{
    const auto s = store();
    // An invalid QVariant removes the key instead of storing it; clearRecentSources() relies on
    // that.
    if (value.isValid())
        s->setValue(key, value);
    else
        s->remove(key);
    s->sync();
    // The flag makes the warning appear once per process and turns isWritable() false; later
    // writes are still tried.
    if (s->status() != QSettings::NoError && !s_writeFailed) {
        // Remembering is a convenience: the application goes on without it. A file that
        // is no settings file is left as it is, not overwritten.
        s_writeFailed = true;
        if (s->status() == QSettings::FormatError)
            qCWarning(lcSettings) << "settings cannot be written: not a settings file:" << s->fileName();
        else
            qCWarning(lcSettings) << "settings cannot be written to" << s->fileName();
    }
}

QString folderKey(const QString &dialog)
{
    return QStringLiteral("dialogs/") + dialog;
}

} // namespace

QString QVAppSettings::function()
{
    return text(kFunction);
}

void QVAppSettings::setFunction(const QString &key)
{
    write(kFunction, key);
}

QString QVAppSettings::apktool()
{
    return text(kApktool);
}

void QVAppSettings::setApktool(const QString &tool)
{
    write(kApktool, tool);
}

std::optional<bool> QVAppSettings::permissionSwitch()
{
    const QString value = text(kPermissions);
    if (value == u"true")
        return true;
    if (value == u"false")
        return false;
    return std::nullopt;
}

void QVAppSettings::setPermissionSwitch(bool on)
{
    write(kPermissions, on ? QStringLiteral("true") : QStringLiteral("false"));
}

std::optional<QVAppSettings::WindowPlace> QVAppSettings::windowPlace()
{
    const auto s = store();
    const QVariant geometry = s->value(kGeometry);
    if (geometry.typeId() != QMetaType::QRect)
        return std::nullopt;
    const QRect rect = geometry.toRect();
    // Nothing sensible can be that small or that large; a damaged store says so.
    if (rect.width() < 100 || rect.height() < 100 || rect.width() > 100000 || rect.height() > 100000)
        return std::nullopt;
    // Any maximized value other than the text "true", including a missing one, reads as not
    // maximized.
    return WindowPlace{rect, s->value(kMaximized).toString() == u"true"};
}

void QVAppSettings::setWindowPlace(const WindowPlace &place)
{
    write(kGeometry, place.normalGeometry);
    write(kMaximized, place.maximized ? QStringLiteral("true") : QStringLiteral("false"));
}

QString QVAppSettings::lastFolder(const QString &dialog)
{
    return text(folderKey(dialog));
}

void QVAppSettings::setLastFolder(const QString &dialog, const QString &folder)
{
    write(folderKey(dialog), folder);
}

QStringList QVAppSettings::recentSources()
{
    const QVariant v = store()->value(kRecent);
    QStringList recent;
    // A single entry reads back from an INI file as a plain text.
    const QStringList stored = v.typeId() == QMetaType::QString ? QStringList{v.toString()} : v.toStringList();
    for (const QString &path : stored) {
        // Empty entries and repeats are dropped, and only the first recentSourceLimit are kept, so
        // a hand-edited list still comes back most recent first without repeats.
        if (!path.isEmpty() && !recent.contains(path) && recent.size() < recentSourceLimit)
            recent << path;
    }
    return recent;
}

void QVAppSettings::addRecentSource(const QString &path)
{
    if (path.isEmpty())
        return;
    QStringList recent = recentSources();
    // Removing before prepending moves a path that is already listed to the front. Example: adding
    // b to [a, b, c] gives [b, a, c].
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > recentSourceLimit)
        recent.removeLast();
    write(kRecent, recent);
}

void QVAppSettings::clearRecentSources()
{
    write(kRecent, QVariant());
}

bool QVAppSettings::isWritable()
{
    return !s_writeFailed;
}

void QVAppSettings::setFileForTesting(const QString &path)
{
    s_testFile = path;
    // Resetting the flag lets a new test file start writable and log its own first failure.
    s_writeFailed = false;
}

QString QVAppSettings::fileName()
{
    return store()->fileName();
}

QVAppSettings::SigningChoice QVAppSettings::signingChoice()
{
    SigningChoice choice;
    choice.key = text(QStringLiteral("signing/key"));
    choice.keystorePath = text(QStringLiteral("signing/keystore"));
    choice.alias = text(QStringLiteral("signing/alias"));
    const QString page = text(QStringLiteral("signing/pageSize"));
    // Only 4 and 16 are taken; any other text, including the "0" that setSigningChoice() writes
    // for none, reads as 0.
    choice.pageSizeKb = page == u"4" || page == u"16" ? page.toInt() : 0;
    return choice;
}

void QVAppSettings::setSigningChoice(const SigningChoice &choice)
{
    write(QStringLiteral("signing/key"), choice.key);
    write(QStringLiteral("signing/keystore"), choice.keystorePath);
    write(QStringLiteral("signing/alias"), choice.alias);
    write(QStringLiteral("signing/pageSize"), QString::number(choice.pageSizeKb));
}

std::optional<int> QVAppSettings::aapt()
{
    const QString value = text(kAapt);
    // setAapt() writes any number, but only 1 or 2 read back; anything else reads as not
    // remembered.
    if (value == u"1" || value == u"2")
        return value.toInt();
    return std::nullopt;
}

void QVAppSettings::setAapt(int version)
{
    write(kAapt, QString::number(version));
}

bool QVAppSettings::jvmTuning()
{
    const QVariant v = store()->value(kJvmTuning);
    // A hand-edited file says "false" or "0"; anything unreadable keeps the default.
    if (v.typeId() == QMetaType::QString) {
        const QString t = v.toString().trimmed().toLower();
        if (t == u"false" || t == u"0" || t == u"off" || t == u"no")
            return false;
    } else if (v.typeId() == QMetaType::Bool) {
        // A value kept as a bool is taken as it is; a store that gives it back as text goes
        // through the branch above.
        return v.toBool();
    }
    return true;
}

void QVAppSettings::setJvmTuning(bool on)
{
    write(kJvmTuning, on);
}
