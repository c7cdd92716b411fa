#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One device or emulator as adb reports it. Every field came from the device or the
// adb server: data to show (through QVAdb::shown on a terminal), never an option.
struct QVAdbDevice
{
    QString serial;
    QString state;   // "device", "unauthorized", "offline", "recovery", …
    QString model;   // from `devices -l`, replaced by ro.product.model once read
    QString release; // ro.build.version.release, e.g. "14"
    QString sdk;     // ro.build.version.sdk
    QStringList abis;      // ro.product.cpu.abilist, preferred first
    int density = 0;       // ro.sf.lcd_density (dpi)
    QStringList languages; // from the device's locales, "de", "en", …

    bool isReady() const { return state == u"device"; }
    // "Pixel 7 · Android 14 (emulator-5554)", or the serial and its state when not ready.
    QString title() const;
    // Why actions cannot use it, in plain words; null when it is ready.
    QString notReadyReason() const;
    bool operator==(const QVAdbDevice &) const = default;

    // `adb devices -l` (or `adb devices`): one device per line after the header; lines
    // that are no device (the header, daemon notes, blank lines) are skipped.
    static QList<QVAdbDevice> parseList(const QString &text);
    // `adb track-devices` writes each new list as four hex digits of length and the list:
    // takes every complete frame from the front of buffer and returns the last list, or
    // false when no frame was complete (the rest stays in buffer). A broken length
    // clears the buffer and says so in *broken.
    static bool takeTrackFrame(QByteArray &buffer, QList<QVAdbDevice> *devices, bool *broken = nullptr);
    // `getprop` lines ("[key]: [value]") into the fields above.
    void applyProperties(const QString &getprop);
    static QHash<QString, QString> parseProperties(const QString &getprop);
};
