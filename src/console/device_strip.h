#pragma once

#include "device/adb_device.h"
#include "device/device_actions.h"

#include <QByteArray>
#include <QGroupBox>
#include <QPointer>

#include <functional>

class QComboBox;
class QLabel;
class QVProcessRun;
class QPushButton;
class QTimer;
class QVToolChain;

// The console's device strip: the devices and emulators adb knows, kept up to date by
// `adb track-devices`, one of them chosen; Install, Launch, Uninstall, Logcat and Pull
// act on it, each streamed into the console's log. Without a device it says how to
// connect one, and each action's tooltip says why it is off.
class QVDeviceStrip : public QGroupBox
{
    Q_OBJECT
public:
    explicit QVDeviceStrip(QWidget *parent = nullptr);
    ~QVDeviceStrip() override;

    // What Install, Launch, Uninstall and Logcat act on: an APK or bundle path, or empty.
    void setCurrentApk(std::function<QString()> currentApk);
    // Re-reads the current APK and updates what the actions may do.
    void refreshActions();

    QList<QVAdbDevice> devices() const { return m_devices; }
    const QVAdbDevice *chosenDevice() const;
    QComboBox *deviceChoice() const { return m_choice; }
    QLabel *advice() const { return m_advice; }
    QPushButton *installButton() const { return m_install; }
    QPushButton *launchButton() const { return m_launch; }
    QPushButton *uninstallButton() const { return m_uninstall; }
    QPushButton *logcatButton() const { return m_logcat; }
    QPushButton *pullButton() const { return m_pull; }
    bool isBusy() const { return !m_chain.isNull() || m_preparing; }

    // Installs any APK or bundle on the chosen device.
    void installFile(const QString &path);
    void launchApp();
    void uninstallApp();
    void logcatApp();
    // Pulls the package's APKs into folder (both chosen by the user through pull()).
    void pullPackage(const QString &package, const QString &folder);
    void pull();
    void stop();

    // Test seams; the application asks with dialogs.
    using Question = std::function<bool(const QString &question, const QString &details)>;
    static void setUninstallQuestionForTesting(Question question);
    using PackageChoice = std::function<QString(const QList<QPair<QString, QString>> &packages)>;
    static void setPackageChoiceForTesting(PackageChoice choice);
    using FolderChoice = std::function<QString()>;
    static void setFolderChoiceForTesting(FolderChoice choice);

signals:
    void devicesChanged();
    // One run of a device action starts / a device action has ended.
    void runStarted(quint64 runId);
    void actionEnded(bool ok);
    // A pull wrote this file.
    void pulled(const QString &path);

private:
    void startTracking();
    void onTrackOutput(const QString &text);
    void reloadDevices();
    void showDevices(const QList<QVAdbDevice> &devices, const QString &error);
    // Reads the package and activity of apk (the current APK unless given) off the main
    // thread, then calls then with them; a failure goes to the log.
    void withApp(const std::function<void(const QVDeviceActions::AppId &)> &then, const QString &apk = QString());
    void startChain(QVToolChain *chain, const std::function<void()> &start);
    void runSingle(const QString &title, const QString &commandLine);
    void afterInstall(bool ok, const QString &path);

    QComboBox *m_choice;
    QLabel *m_advice;
    QPushButton *m_install;
    QPushButton *m_launch;
    QPushButton *m_uninstall;
    QPushButton *m_logcat;
    QPushButton *m_pull;
    QVProcessRun *m_track = nullptr;
    QTimer *m_retrack;
    QByteArray m_trackBuffer;
    QList<QVAdbDevice> m_devices;
    QString m_listError;
    bool m_listing = false;
    bool m_listAgain = false;
    bool m_preparing = false;
    std::function<QString()> m_currentApk;
    QPointer<QVToolChain> m_chain;
};
