/*
 * Turns adb server and device output into QVAdbDevice values. parseList reads a `devices -l`
 * listing. takeTrackFrame cuts track-devices output into length-prefixed frames and hands each one
 * to parseList. applyProperties fills in model, release, sdk, ABIs, density and languages from
 * getprop lines, which parseProperties splits into key and value. title and notReadyReason turn a
 * device into text for the device choice and for refusing actions.
 */
#include "device/adb_device.h"

#include <QRegularExpression>

QString QVAdbDevice::title() const
{
    // For example "emulator-5554 (offline)".
    if (!isReady())
        return QStringLiteral("%1 (%2)").arg(serial, state);
    // Without a model, the serial leads, as in "emulator-5554 · Android 14". With a model, the
    // serial follows in brackets so two devices of the same model stay apart.
    QString name = model.isEmpty() ? serial : model;
    if (!release.isEmpty())
        name += QStringLiteral(" · Android %1").arg(release);
    if (!model.isEmpty())
        name += QStringLiteral(" (%1)").arg(serial);
    return name;
}

QString QVAdbDevice::notReadyReason() const
{
    if (isReady())
        return QString();
    if (state == u"unauthorized")
        return QStringLiteral("The device has not allowed this computer yet: unlock it and accept the "
                              "\"Allow USB debugging?\" prompt.");
    if (state == u"offline")
        return QStringLiteral("The device is offline: reconnect it, or restart adb (adb kill-server).");
    // Any state starting with "no permissions" matches, including a state that still carries its
    // hint.
    if (state == u"no permissions" || state.startsWith(u"no permissions"))
        return QStringLiteral("This user may not open the USB device: add a udev rule for it (the "
                              "android-sdk-platform-tools-common package has one).");
    return QStringLiteral("The device is in state \"%1\", not ready for apps.").arg(state);
}

QList<QVAdbDevice> QVAdbDevice::parseList(const QString &text)
{
    QList<QVAdbDevice> devices;
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    static const QRegularExpression states(QStringLiteral(
        "^(device|unauthorized|offline|bootloader|recovery|sideload|rescue|host|connecting|authorizing|"
        "no permissions.*|unknown)$"));
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u"List of devices") || line.startsWith(u'*'))
            continue;
        // A serial never holds blanks; the state is the next word ("no permissions" is two,
        // followed by a hint in brackets).
        const qsizetype cut = line.indexOf(blanks);
        if (cut <= 0)
            continue;
        QVAdbDevice d;
        d.serial = line.left(cut);
        QString rest = line.mid(cut).trimmed();
        // "no permissions" takes the whole rest of the line, hint included. Such a device
        // therefore never gets a model from this line.
        if (rest.startsWith(u"no permissions")) {
            d.state = QStringLiteral("no permissions");
            rest.clear();
        } else {
            const qsizetype end = rest.indexOf(blanks);
            d.state = end < 0 ? rest : rest.left(end);
            rest = end < 0 ? QString() : rest.mid(end).trimmed();
        }
        // A state outside the known list drops the line. This also drops daemon notes that got
        // past the header checks.
        if (!states.match(d.state).hasMatch())
            continue;
        for (const QString &field : rest.split(blanks, Qt::SkipEmptyParts)) {
            // Underscores become spaces, so "model:Pixel_7" gives "Pixel 7".
            if (field.startsWith(u"model:"))
                d.model = field.mid(6).replace(u'_', u' ');
        }
        devices.append(d);
    }
    return devices;
}

bool QVAdbDevice::takeTrackFrame(QByteArray &buffer, QList<QVAdbDevice> *devices, bool *broken)
{
    bool took = false;
    if (broken)
        *broken = false;
    // The first four bytes are a hex length. "0015emulator-5554\tdevice\n" holds 0x15 = 21 bytes
    // of list. Each complete frame replaces *devices, so only the newest list is kept. "0000"
    // gives an empty list, meaning no devices.
    while (buffer.size() >= 4) {
        bool ok = false;
        const int length = buffer.left(4).toInt(&ok, 16);
        // Without a readable length there is no way to find where the next frame starts, so
        // everything buffered is dropped.
        if (!ok || length < 0) {
            buffer.clear();
            if (broken)
                *broken = true;
            return took;
        }
        // An incomplete frame stays in the buffer until more bytes arrive.
        if (buffer.size() < 4 + length)
            break;
        *devices = parseList(QString::fromUtf8(buffer.mid(4, length)));
        buffer.remove(0, 4 + length);
        took = true;
    }
    return took;
}

QHash<QString, QString> QVAdbDevice::parseProperties(const QString &getprop)
{
    QHash<QString, QString> props;
    // "[ro.build.version.sdk]: [34]" gives the key ro.build.version.sdk and the value 34. The key
    // must not be empty, but the value may be.
    static const QRegularExpression line(QStringLiteral("^\\[([^\\]]+)\\]: \\[(.*)\\]\\s*$"));
    for (const QString &raw : getprop.split(u'\n')) {
        const QRegularExpressionMatch m = line.match(raw);
        if (m.hasMatch())
            props.insert(m.captured(1), m.captured(2));
    }
    return props;
}

void QVAdbDevice::applyProperties(const QString &getprop)
{
    const QHash<QString, QString> props = parseProperties(getprop);
    // The model is replaced only by a non-empty property. Release, sdk and the rest are
    // overwritten even when the property is missing.
    if (const QString m = props.value(QStringLiteral("ro.product.model")); !m.isEmpty())
        model = m;
    release = props.value(QStringLiteral("ro.build.version.release"));
    sdk = props.value(QStringLiteral("ro.build.version.sdk"));
    QString abiList = props.value(QStringLiteral("ro.product.cpu.abilist"));
    if (abiList.isEmpty())
        abiList = props.value(QStringLiteral("ro.product.cpu.abi"));
    abis = abiList.split(u',', Qt::SkipEmptyParts);
    // A missing or unreadable value converts to 0, which falls through to the qemu property. If
    // both are missing, density stays 0.
    density = props.value(QStringLiteral("ro.sf.lcd_density")).toInt();
    if (density <= 0)
        density = props.value(QStringLiteral("qemu.sf.lcd_density")).toInt();
    // Newest first: the user's list of locales, their one locale, the factory's.
    QString locales;
    for (const char *key : {"persist.sys.locales", "persist.sys.locale", "ro.product.locale"}) {
        locales = props.value(QLatin1StringView(key));
        if (!locales.isEmpty())
            break;
    }
    languages.clear();
    for (const QString &locale : locales.split(u',', Qt::SkipEmptyParts)) {
        // "en-US,en-GB,pt_BR" gives "en" and "pt". A language already listed is skipped, so the
        // first order is kept.
        const QString language = locale.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
        if (!language.isEmpty() && !languages.contains(language))
            languages.append(language);
    }
}
