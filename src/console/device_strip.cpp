/*
 * A Device group box whose combo of devices is kept current by a long-running "adb track-devices"
 * listener; its buttons install, launch, uninstall, follow logcat for and pull apps. Each listener
 * frame triggers a background listing, one at a time, whose result rebuilds the combo and, through
 * refreshActions, every button's enabled state and tooltip. App actions first read the APK's
 * package and activity on the thread pool (withApp), then start a QVToolChain through startChain.
 * startChain records the chain as m_chain until it finishes. The static hooks answer in place of
 * the modal dialogs when set.
 */
#include "console/device_strip.h"

#include "device/adb.h"
#include "inspector/inspector_scan.h"
#include "process/pool_task.h"
#include "process/process_run.h"
#include "process/task_utils.h"
#include "ui/file_dialog.h"
#include "ui/wrap_layout.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// These three are empty unless a setter below fills them, and then they answer instead of the
// modal dialogs.
QVDeviceStrip::Question s_uninstallQuestion;
QVDeviceStrip::PackageChoice s_packageChoice;
QVDeviceStrip::FolderChoice s_folderChoice;

// Runs job on the thread pool and done with its result on owner's thread, unless owner
// has gone by then.
template <typename T, typename Job, typename Done>
void inBackground(QObject *owner, Job job, Done done)
{
    // The watcher is parented to owner, and the connection's context is owner too. done therefore
    // runs on owner's thread, and is never called once owner is destroyed.
    auto *watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done] {
        done(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QVPoolTask::run(QThreadPool::globalInstance(), job));
}

// A listing's result carried back from the pool: the devices, or an error text.
struct DeviceList
{
    QList<QVAdbDevice> devices;
    QString error;
};

struct PackageList
{
    QList<QPair<QString, QString>> packages;
    QString error;
};

} // namespace

void QVDeviceStrip::setUninstallQuestionForTesting(Question question)
{
    s_uninstallQuestion = std::move(question);
}

void QVDeviceStrip::setPackageChoiceForTesting(PackageChoice choice)
{
    s_packageChoice = std::move(choice);
}

void QVDeviceStrip::setFolderChoiceForTesting(FolderChoice choice)
{
    s_folderChoice = std::move(choice);
}

QVDeviceStrip::QVDeviceStrip(QWidget *parent) : QGroupBox(tr("Device"), parent)
{
    setObjectName(QStringLiteral("deviceStrip"));
    auto *column = new QVBoxLayout(this);
    // Wraps onto more lines in a narrow window.
    auto *row = new QVWrapLayout;
    column->addLayout(row);
    m_choice = new QComboBox(this);
    m_choice->setObjectName(QStringLiteral("deviceChoice"));
    m_choice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Keeps the combo at least 24 characters wide even when only the placeholder is shown.
    m_choice->setMinimumContentsLength(24);
    // Off until a device is known.
    m_choice->addItem(tr("Looking for devices…"));
    m_choice->setEnabled(false);
    row->addWidget(m_choice, false, 1);
    const auto button = [this, row](const QString &name, const QString &text, bool newSegment) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        row->addWidget(b, newSegment);
        return b;
    };
    m_install = button(QStringLiteral("deviceInstall"), tr("Install"), true);
    m_launch = button(QStringLiteral("deviceLaunch"), tr("Launch"), false);
    m_uninstall = button(QStringLiteral("deviceUninstall"), tr("Uninstall"), false);
    m_logcat = button(QStringLiteral("deviceLogcat"), tr("Logcat"), true);
    m_pull = button(QStringLiteral("devicePull"), tr("Pull…"), false);
    m_advice = new QLabel(this);
    m_advice->setObjectName(QStringLiteral("deviceAdvice"));
    m_advice->setWordWrap(true);
    m_advice->setTextFormat(Qt::PlainText);
    column->addWidget(m_advice);

    const auto installOther = [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Install on the device"), QString(),
                                                          tr("APKs and bundles (*.apk *.apks *.xapk *.apkm)"));
        if (!path.isEmpty())
            installFile(path);
    };
    auto *installMenu = new QMenu(m_install);
    // With no current-APK callback set this does nothing. Unlike the plain click, it does not
    // check that the file exists.
    installMenu->addAction(tr("Install the current APK"), this, [this] {
        if (m_currentApk)
            installFile(m_currentApk());
    });
    installMenu->addAction(tr("Install another APK or bundle…"), this, installOther);
    // Without a current APK that exists, Install asks which file to install.
    connect(m_install, &QPushButton::clicked, this, [this, installOther] {
        const QString apk = m_currentApk ? m_currentApk() : QString();
        if (QFileInfo(apk).isFile())
            installFile(apk);
        else
            installOther();
    });
    // The menu opens only on right-click. A left click always runs the handler above.
    m_install->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_install, &QWidget::customContextMenuRequested, this,
            [this, installMenu](const QPoint &at) { installMenu->popup(m_install->mapToGlobal(at)); });
    connect(m_launch, &QPushButton::clicked, this, &QVDeviceStrip::launchApp);
    connect(m_uninstall, &QPushButton::clicked, this, &QVDeviceStrip::uninstallApp);
    connect(m_logcat, &QPushButton::clicked, this, &QVDeviceStrip::logcatApp);
    connect(m_pull, &QPushButton::clicked, this, &QVDeviceStrip::pull);
    // Choosing another device re-evaluates every button's state and tooltip.
    connect(m_choice, &QComboBox::currentIndexChanged, this, &QVDeviceStrip::refreshActions);

    // A single-shot 3-second delay before the listener is started again. It is started only from
    // the listener's done handler.
    m_retrack = new QTimer(this);
    m_retrack->setSingleShot(true);
    m_retrack->setInterval(3000);
    connect(m_retrack, &QTimer::timeout, this, &QVDeviceStrip::startTracking);
    refreshActions();
    // Deferred to the event loop, so tracking begins after the constructor has returned.
    QTimer::singleShot(0, this, &QVDeviceStrip::startTracking);
}

QVDeviceStrip::~QVDeviceStrip()
{
    // Stopped and joined first: nothing it read reaches a strip on its way out.
    delete m_track;
    // Chains are created as children of the strip. A running one is told to stop here.
    if (m_chain)
        m_chain->stop();
}

void QVDeviceStrip::setCurrentApk(std::function<QString()> currentApk)
{
    m_currentApk = std::move(currentApk);
    // The current APK decides Install's tooltip and whether the app buttons can be enabled.
    refreshActions();
}

const QVAdbDevice *QVDeviceStrip::chosenDevice() const
{
    // Placeholder items carry no data, which reads as an empty serial. The returned pointer points
    // into m_devices and lasts only until showDevices replaces it.
    const QString serial = m_choice->currentData().toString();
    for (const QVAdbDevice &d : m_devices)
        if (d.serial == serial)
            return &d;
    return nullptr;
}

void QVDeviceStrip::startTracking()
{
    // Without adb, its missing-program text is shown as the listing error, and no listener or
    // retry is started.
    if (QVAdb::program().isNull()) {
        showDevices({}, QVAdb::missingProgram());
        return;
    }
    // One listener at a time. Both the deferred first start and the retry timer arrive here.
    if (m_track)
        return;
    // A listener for as long as the server lives: no bound, no timeout.
    QVRunLimits limits;
    limits.maxOutputBytes = -1;
    limits.timeoutMs = -1;
    m_track = new QVProcessRun(QVProcessCommand::tool(QVAdb::program(), {QStringLiteral("track-devices")}), limits,
                               this);
    // Output is delivered in pieces through output() as it arrives, rather than all at once when
    // the process ends.
    m_track->streamOutput();
    connect(m_track, &QVProcessRun::output, this, [this](const QString &text) { onTrackOutput(text); });
    connect(m_track, &QVProcessRun::done, this, [this] {
        // The server went away (or never came): try again in a while, and meanwhile
        // show what a plain listing says.
        m_track->deleteLater();
        m_track = nullptr;
        // Drops any partial frame, so the next listener's output starts on a frame boundary.
        m_trackBuffer.clear();
        reloadDevices();
        m_retrack->start();
    });
    m_trackBuffer.clear();
    m_track->start();
}

void QVDeviceStrip::onTrackOutput(const QString &text)
{
    // The frames are ASCII: a length in hex, then that many bytes of listing.
    m_trackBuffer += text.toUtf8();
    QList<QVAdbDevice> frame;
    bool broken = false;
    // takeTrackFrame takes a complete frame out of the buffer. Either a complete frame or a broken
    // buffer triggers a full listing.
    if (QVAdbDevice::takeTrackFrame(m_trackBuffer, &frame, &broken) || broken)
        reloadDevices();
}

void QVDeviceStrip::reloadDevices()
{
    // Properties take a round trip per device: one listing at a time, the last change
    // read once more when it ends.
    if (m_listing) {
        // Changes during a listing only set the flag, so any number of them collapse into one more
        // listing.
        m_listAgain = true;
        return;
    }
    m_listing = true;
    inBackground<DeviceList>(
        this,
        [] {
            DeviceList list;
            QVDeviceActions::listDevices(&list.devices, &list.error);
            return list;
        },
        [this](const DeviceList &list) {
            // Cleared before anything else, so the repeated reloadDevices below is not turned
            // back.
            m_listing = false;
            showDevices(list.devices, list.error);
            if (m_listAgain) {
                m_listAgain = false;
                reloadDevices();
            }
        });
}

void QVDeviceStrip::showDevices(const QList<QVAdbDevice> &devices, const QString &error)
{
    // Read before clear(), so the same device stays chosen if it is still listed.
    const QString chosen = m_choice->currentData().toString();
    m_devices = devices;
    m_listError = error;
    // With signals blocked, clearing and refilling the combo fires no refreshActions per item. It
    // is called once below.
    QSignalBlocker block(m_choice);
    m_choice->clear();
    int index = -1;
    for (const QVAdbDevice &d : std::as_const(m_devices)) {
        m_choice->addItem(d.title(), d.serial);
        // The previously chosen serial wins; failing that, the first ready device does. Example: A
        // (not ready), B (ready), C (chosen) gives index 2. With nothing chosen it gives index 1.
        if (d.serial == chosen || (index < 0 && d.isReady()))
            index = m_choice->count() - 1;
    }
    if (m_devices.isEmpty())
        m_choice->addItem(error.isEmpty() ? tr("No device") : tr("adb not available"));
    m_choice->setEnabled(!m_devices.isEmpty());
    // With neither a chosen nor a ready device, the first item is selected; qMax turns -1 into 0.
    m_choice->setCurrentIndex(qMax(index, 0));
    refreshActions();
    emit devicesChanged();
}

void QVDeviceStrip::refreshActions()
{
    const QVAdbDevice *device = chosenDevice();
    // A listing error takes precedence over the device's own refusal. A null refusal with no
    // device becomes "no device is connected".
    QString deviceWhy = !m_listError.isEmpty() ? m_listError : QVDeviceActions::deviceRefusal(device);
    if (deviceWhy.isNull() && !device)
        deviceWhy = tr("no device is connected");
    // Advice, in order of precedence: the listing error, how to connect a device when none is
    // listed, or why the chosen device is not ready.
    if (!m_listError.isEmpty())
        m_advice->setText(m_listError);
    else if (m_devices.isEmpty())
        m_advice->setText(QVAdb::connectAdvice());
    else if (device && !device->isReady())
        m_advice->setText(device->notReadyReason());
    else
        m_advice->clear();
    // Hidden when empty, so it takes no room in the column.
    m_advice->setVisible(!m_advice->text().isEmpty());

    const QString apk = m_currentApk ? m_currentApk() : QString();
    const QString busy = isBusy() ? tr("A device action is running (Stop ends it)") : QString();
    QString apkWhy;
    if (apk.isEmpty())
        apkWhy = tr("Choose an APK or bundle as the console's source, or build one, first");
    else if (!QFileInfo(apk).isFile())
        apkWhy = tr("%1 does not exist yet").arg(QFileInfo(apk).fileName());

    // A button is enabled only when its reason is empty. Its tooltip names the action and, when
    // the button is off, the reason.
    const auto set = [&](QPushButton *b, const QString &what, const QString &why) {
        b->setEnabled(why.isEmpty());
        b->setToolTip(why.isEmpty() ? what : tr("%1 — not now: %2").arg(what, why));
    };
    const QString name = apk.isEmpty() ? QString() : QFileInfo(apk).fileName();
    // Reasons cascade: the device, then a running action, then the APK for the app buttons.
    // Install and Pull ignore the APK, since Install falls back to a file dialog and Pull lists
    // installed apps.
    const QString common = !deviceWhy.isEmpty() ? deviceWhy : busy;
    const QString withApk = !common.isEmpty() ? common : apkWhy;
    set(m_install,
        apkWhy.isEmpty() ? tr("Install %1 (right-click: another file)").arg(name)
                         : tr("Install an APK or bundle chosen in a dialog (there is no current APK to install)"),
        common);
    set(m_launch, tr("Start the app's launchable activity"), withApk);
    set(m_uninstall, tr("Remove the app and its data from the device"), withApk);
    set(m_logcat, tr("Follow the app's own log lines (Stop ends it)"), withApk);
    set(m_pull, tr("Copy an installed app's APKs into a folder"), common);
}

void QVDeviceStrip::withApp(const std::function<void(const QVDeviceActions::AppId &)> &then, const QString &given)
{
    // An explicit path, as in the retry after an uninstall, takes precedence over the current APK.
    // With neither, or while busy, nothing happens.
    const QString apk = !given.isEmpty() ? given : m_currentApk ? m_currentApk() : QString();
    if (apk.isEmpty() || isBusy())
        return;
    const QString path = QFileInfo(apk).absoluteFilePath();
    // The command is built on the GUI thread. Only readAppId runs in the pool.
    const QString command = QVInspectorScan::prepareCommand(path);
    m_preparing = true;
    refreshActions();
    inBackground<QVDeviceActions::AppId>(
        this, [command, path] { return QVDeviceActions::readAppId(command, path); },
        [this, then](const QVDeviceActions::AppId &id) {
            // m_preparing is cleared on both outcomes before anything else runs.
            m_preparing = false;
            refreshActions();
            // A failure is printed to the tool log and ends the action as failed; then is not
            // called.
            if (!id.error.isNull()) {
                QVTaskUtils::printToolLog(tr("Device: %1\n").arg(QVAdb::shown(id.error)));
                emit actionEnded(false);
                return;
            }
            then(id);
        });
}

void QVDeviceStrip::startChain(QVToolChain *chain, const std::function<void()> &start)
{
    // Only the latest chain is tracked. Its finished handler clears m_chain only if no newer chain
    // has replaced it.
    m_chain = chain;
    connect(chain, &QVToolChain::runStarted, this, &QVDeviceStrip::runStarted);
    connect(chain, &QVToolChain::finished, this, [this, chain](bool ok) {
        if (m_chain == chain)
            m_chain = nullptr;
        // deleteLater, because this runs inside the chain's own finished signal.
        chain->deleteLater();
        refreshActions();
        emit actionEnded(ok);
    });
    refreshActions();
    start();
}

void QVDeviceStrip::runSingle(const QString &title, const QString &commandLine)
{
    auto *chain = new QVToolChain(title, QVDeviceActions::logFrame(), QVDeviceActions::shownCommand, this);
    chain->addStep(title, commandLine);
    startChain(chain, [chain] { chain->start(); });
}

void QVDeviceStrip::installFile(const QString &path)
{
    const QVAdbDevice *device = chosenDevice();
    if (!device || isBusy() || path.isEmpty())
        return;
    auto *chain = new QVDeviceInstall(*device, path, this);
    // Connected before startChain's handler, so it runs first. The zero timer defers the question
    // until that handler has cleared m_chain, which lets the isBusy check in afterInstall pass.
    connect(chain, &QVToolChain::finished, this, [this, chain, path](bool ok) {
        if (!ok && chain->signatureMismatch())
            QTimer::singleShot(0, this, [this, path] { afterInstall(false, path); });
    });
    startChain(chain, [chain] { chain->start(); });
}

void QVDeviceStrip::afterInstall(bool ok, const QString &path)
{
    // Only a failed install with nothing else running gets the question.
    if (ok || isBusy())
        return;
    const QString question = tr("The device has this app signed with another key. Uninstall it first, then install "
                                "again?");
    const QString details = tr("Uninstalling deletes the app's data on the device (its settings, accounts and files) "
                               "for good.");
    bool yes = false;
    if (s_uninstallQuestion) {
        yes = s_uninstallQuestion(question, details);
    } else {
        QMessageBox box(QMessageBox::Warning, tr("Uninstall first?"), question, QMessageBox::Cancel, this);
        box.setInformativeText(details);
        QPushButton *uninstall = box.addButton(tr("Uninstall First"), QMessageBox::DestructiveRole);
        // Cancel is the default, so pressing Enter never deletes the app's data.
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        yes = box.clickedButton() == uninstall;
    }
    if (!yes)
        return;
    withApp(
        [this, path](const QVDeviceActions::AppId &id) {
            // Looked up again, because the device list may have changed while the app id was read.
            const QVAdbDevice *device = chosenDevice();
            if (!device)
                return;
            // The uninstall, then the same install again once it has succeeded.
            auto *first = new QVToolChain(tr("Uninstall first"), QVDeviceActions::logFrame(),
                                          QVDeviceActions::shownCommand, this);
            first->addStep(tr("adb uninstall"), QVAdb::uninstallCommand(device->serial, id.package));
            // As with the install, the retry waits on a zero timer until startChain's handler has
            // cleared m_chain. A failed uninstall ends the sequence here.
            connect(first, &QVToolChain::finished, this, [this, path](bool ok) {
                if (ok)
                    QTimer::singleShot(0, this, [this, path] { installFile(path); });
            });
            startChain(first, [first] { first->start(); });
        },
        path);
}

void QVDeviceStrip::launchApp()
{
    withApp([this](const QVDeviceActions::AppId &id) {
        const QVAdbDevice *device = chosenDevice();
        if (!device)
            return;
        // A package without a launchable activity is reported as a failed action rather than run.
        if (id.activity.isNull()) {
            QVTaskUtils::printToolLog(tr("Launch: %1 has no launchable activity\n").arg(id.package));
            emit actionEnded(false);
            return;
        }
        runSingle(tr("Launch"), QVAdb::launchCommand(device->serial, id.package, id.activity));
    });
}

void QVDeviceStrip::uninstallApp()
{
    withApp([this](const QVDeviceActions::AppId &id) {
        if (const QVAdbDevice *device = chosenDevice())
            runSingle(tr("Uninstall"), QVAdb::uninstallCommand(device->serial, id.package));
    });
}

void QVDeviceStrip::logcatApp()
{
    withApp([this](const QVDeviceActions::AppId &id) {
        if (const QVAdbDevice *device = chosenDevice())
            runSingle(tr("Logcat"), QVAdb::logcatCommand(device->serial, id.package));
    });
}

void QVDeviceStrip::pull()
{
    const QVAdbDevice *device = chosenDevice();
    if (!device || isBusy())
        return;
    const QString serial = device->serial;
    m_preparing = true;
    refreshActions();
    inBackground<PackageList>(
        this,
        [serial] {
            PackageList list;
            QVDeviceActions::listPackages(serial, &list.packages, &list.error);
            return list;
        },
        [this](const PackageList &list) {
            m_preparing = false;
            refreshActions();
            // An error, or an empty list, ends the action as failed. An empty list without an
            // error gets its own message.
            if (!list.error.isNull() || list.packages.isEmpty()) {
                QVTaskUtils::printToolLog(tr("Pull: %1\n").arg(list.error.isNull() ? tr("the device has no third-party apps")
                                                                                  : QVAdb::shown(list.error)));
                emit actionEnded(false);
                return;
            }
            QString package;
            if (s_packageChoice) {
                package = s_packageChoice(list.packages);
            } else {
                QStringList items;
                // Items are built in the packages' order, with the version added when one is
                // known, so an index maps straight back.
                for (const auto &p : list.packages)
                    items.append(p.second.isEmpty() ? p.first : tr("%1 (version %2)").arg(p.first, p.second));
                bool ok = false;
                const QString item = QInputDialog::getItem(this, tr("Pull an app"), tr("App to copy from the device:"),
                                                           items, 0, false, &ok);
                if (ok)
                    package = list.packages.value(items.indexOf(item)).first;
            }
            // Cancelling either choice returns without emitting actionEnded.
            if (package.isEmpty())
                return;
            const QString folder = s_folderChoice
                ? s_folderChoice()
                : QFileDialog::getExistingDirectory(this, tr("Pull %1 into").arg(package));
            if (!folder.isEmpty())
                pullPackage(package, folder);
        });
}

void QVDeviceStrip::pullPackage(const QString &package, const QString &folder)
{
    const QVAdbDevice *device = chosenDevice();
    if (!device || isBusy())
        return;
    const QString serial = device->serial;
    m_preparing = true;
    refreshActions();
    struct Paths
    {
        QStringList paths;
        QString error;
    };
    inBackground<Paths>(
        this,
        [serial, package] {
            Paths p;
            QVDeviceActions::packagePaths(serial, package, &p.paths, &p.error);
            return p;
        },
        [this, serial, package, folder](const Paths &p) {
            m_preparing = false;
            // The chain is built even when reading the paths failed. It is then started through
            // QVToolChain's start overload that takes the error text. refreshActions is left to
            // startChain.
            auto *chain = new QVDevicePull(serial, package, p.paths, folder, this);
            if (!p.error.isNull()) {
                startChain(chain, [chain, p] { chain->QVToolChain::start(p.error); });
                return;
            }
            connect(chain, &QVToolChain::finished, this, [this, chain](bool ok) {
                // Only a successful pull announces its target folder.
                if (ok)
                    emit pulled(chain->target());
            });
            startChain(chain, [chain] { chain->start(); });
        });
}

void QVDeviceStrip::stop()
{
    // Stops only a started chain. The background reads in progress are left to finish.
    if (m_chain)
        m_chain->stop();
}
