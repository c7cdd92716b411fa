#pragma once

#include "device/adb_device.h"
#include "process/tool_chain.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

// What the device strip and the command line do with a device, each framed in the log
// like a console run. Blocking helpers run on any thread; the chains on the main thread.
namespace QVDeviceActions {

// The markers a device run is framed with, and how its command shows (without the
// resource folder).
QVTaskUtils::LogFrame logFrame();
QString shownCommand(const QString &commandLine);

// Blocking: the devices the adb server knows, each ready one with its properties read.
// False with *error set when adb could not be asked.
bool listDevices(QList<QVAdbDevice> *devices, QString *error);
// Blocking: one device's properties into *device.
void readProperties(QVAdbDevice *device);
// Blocking: the device's third-party packages, (name, version code) sorted by name.
bool listPackages(const QString &serial, QList<QPair<QString, QString>> *packages, QString *error);
// Blocking: where the package's APKs lie on the device, base first.
bool packagePaths(const QString &serial, const QString &package, QStringList *paths, QString *error);

// The package and launchable activity of an APK or bundle, from its badging report.
struct AppId
{
    QString package;
    QString activity; // null when the APK has no launchable activity
    QString error;    // why neither could be read; null when they could
};
// Blocking, any thread; commandLine from QVInspectorScan::prepareCommand (main thread).
AppId readAppId(const QString &badgingCommand, const QString &apkPath);

// Why a device cannot be used, or a null text: no adb, no device chosen, one not ready.
QString deviceRefusal(const QVAdbDevice *device);

} // namespace QVDeviceActions

// Installs an APK (`install -r`) or a bundle's base and the splits the device needs
// (`install-multiple -r`, the members unpacked first into a folder of our own), streamed
// into the log. Keeps the tools' answer so that a signature mismatch can be told apart.
class QVDeviceInstall : public QVToolChain
{
    Q_OBJECT
public:
    QVDeviceInstall(const QVAdbDevice &device, const QString &path, QObject *parent = nullptr);
    ~QVDeviceInstall() override;

    // Checks what can be checked, says in the log which splits go to the device, runs.
    void start();
    // After finished(false): the device refused the update because it holds the app
    // signed with another key (uninstalling first would help, at the cost of its data).
    bool signatureMismatch() const { return m_signatureMismatch; }
    // The splits that go with the base (member names), once start() has run.
    QStringList chosenSplits() const { return m_chosen; }

    static bool isInstallable(const QString &path);

private:
    QString prepare();

    QVAdbDevice m_device;
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_work;
    QStringList m_chosen;
    QString m_note;
    bool m_signatureMismatch = false;
};

// Pulls an installed app's APKs into a folder: `PACKAGE.apk` for a single APK, or
// `PACKAGE.apks` (base and splits zipped as they are named on the device) when it has
// splits. Written only once every file has arrived; an existing file is never replaced.
class QVDevicePull : public QVToolChain
{
    Q_OBJECT
public:
    QVDevicePull(const QString &serial, const QString &package, const QStringList &devicePaths,
                 const QString &folder, QObject *parent = nullptr);
    ~QVDevicePull() override;

    void start();
    // Where the result goes (and is, once finished(true)).
    QString target() const { return m_target; }
    static QString targetPath(const QString &folder, const QString &package, int apkCount);

private:
    QString prepare();

    QString m_serial;
    QString m_package;
    QStringList m_paths;
    QString m_folder;
    QString m_target;
    std::unique_ptr<QTemporaryDir> m_work;
};
