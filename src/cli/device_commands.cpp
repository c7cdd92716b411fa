// `devices`, `install`, `uninstall`, `launch`, `logcat`, `pull`: the device strip without a
// window. What a device says reaches the terminal through QVAdb::shown/shownLines only.
#include "cli/cli.h"

#include "cli/run_diagnoses.h"
#include "process/stop_signals.h"
#include "device/adb.h"
#include "device/device_actions.h"
#include "inspector/apk_bundle.h"
#include "inspector/inspector_scan.h"
#include "process/log_area.h"
#include "process/task_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace Cli {

namespace {

// Both this and "-s", which parseDeviceArgs rewrites to it, pick the device in chooseDevice.
const QString kSerial = QStringLiteral("--serial");

// The chain's log on standard output, as it arrives, with nothing in it a terminal acts
// on. A reader that went away stops the chain.
class DeviceLog : public QVLogArea
{
public:
    explicit DeviceLog(QVToolChain &chain) : m_chain(chain) {}
    void appendText(const QString &text) override
    {
        // After one failed write nothing more is written, and the chain is stopped only once.
        if (m_readerGone)
            return;
        out() << QVAdb::shownLines(text);
        // Flushed after each piece so a reader sees output as it arrives and a closed pipe shows
        // at once in the stream status.
        out().flush();
        if (out().status() != QTextStream::Ok) {
            m_readerGone = true;
            m_chain.stop();
        }
    }
    // Nothing is kept here: text() is always empty and clear() has nothing to drop.
    QString text() const override { return QString(); }
    void clear() override {}

private:
    QVToolChain &m_chain;
    bool m_readerGone = false;
};

// Runs the chain with its log on standard output and its known failures explained on
// stderr; the chain's exit status (1 for a refusal or a failed finisher).
int runDeviceChain(QVToolChain &chain, const std::function<void()> &start)
{
    // Buffered output from before the run goes out first, ahead of the chain's log.
    out().flush();
    DeviceLog stdoutLog(chain);
    // The tasks log into RunDiagnoses, which passes text on to stdoutLog; both live in this frame,
    // so the global log area is reset before each return below.
    RunDiagnoses log(&stdoutLog, QStringLiteral("adb"));
    QVTaskUtils::setLogArea(&log);
    {
        // While stopSignals lives, a stop signal stops the chain; its scope ends before the final
        // event pass.
        QVStopSignals stopSignals([&chain] { chain.stop(); });
        if (!stopSignals.isActive()) {
            QVTaskUtils::setLogArea(nullptr);
            return usageError(QStringLiteral("cannot set up signal handling"));
        }
        // Queued, so quit is delivered by the event loop that exec() runs, even when finished is
        // emitted during start().
        QObject::connect(&chain, &QVToolChain::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        start();
        QCoreApplication::exec();
    }
    // Whatever is still queued for the log reaches it before the verdict.
    QCoreApplication::processEvents();
    QVTaskUtils::setLogArea(nullptr);
    // Success gives 0; a failure gives the chain's exit status, or 1 when that is 0.
    const int status = chain.succeeded() ? 0 : (chain.exitStatus() ? chain.exitStatus() : 1);
    log.report(status, chain.stopped());
    // A stopped chain gets no failure message; report() has already been told it was stopped.
    if (!chain.succeeded() && !chain.stopped())
        error(QVAdb::shown(chain.failure()));
    return status;
}

// The device to use: the one given with --serial, else the only one connected.
bool chooseDevice(const Args &parsed, QVAdbDevice *device, int *status)
{
    QList<QVAdbDevice> devices;
    QString why;
    // A failed listing ends the command with status 1 and the reason.
    if (!QVDeviceActions::listDevices(&devices, &why)) {
        *status = error(why);
        return false;
    }
    const QString serial = parsed.values.value(kSerial);
    if (!serial.isNull()) {
        // A given serial must match exactly; that device is then judged only by deviceRefusal, not
        // by isReady.
        for (const QVAdbDevice &d : std::as_const(devices)) {
            if (d.serial == serial) {
                *device = d;
                if (const QString r = QVDeviceActions::deviceRefusal(device); !r.isNull()) {
                    *status = error(QStringLiteral("%1: %2").arg(QVAdb::shown(serial), r));
                    return false;
                }
                return true;
            }
        }
        *status = error(QStringLiteral("no device %1 is connected (apkdesk-cli devices lists them)").arg(QVAdb::shown(serial)));
        return false;
    }
    QList<QVAdbDevice> ready;
    for (const QVAdbDevice &d : std::as_const(devices))
        if (d.isReady())
            ready.append(d);
    // With no ready device the message depends on whether any is listed; only the first listed
    // device's reason is shown.
    if (ready.isEmpty()) {
        *status = error(devices.isEmpty() ? QVAdb::connectAdvice()
                                          : QStringLiteral("no device is ready: %1").arg(QVAdb::shown(devices.first().notReadyReason())));
        return false;
    }
    // Several ready devices are a usage error (status 2) naming their serials, e.g. "2 devices are
    // connected (A, B)".
    if (ready.size() > 1) {
        QStringList serials;
        for (const QVAdbDevice &d : std::as_const(ready))
            serials.append(QVAdb::shown(d.serial));
        *status = usageError(QStringLiteral("%1 devices are connected (%2): choose one with --serial SERIAL")
                                 .arg(ready.size())
                                 .arg(serials.join(QStringLiteral(", "))));
        return false;
    }
    *device = ready.first();
    // The device chosen without --serial must pass deviceRefusal too.
    if (const QString r = QVDeviceActions::deviceRefusal(device); !r.isNull()) {
        *status = error(r);
        return false;
    }
    return true;
}

// A package name given as it is, or read from an APK's badging report (with its
// launchable activity).
bool resolveApp(const QString &given, QVDeviceActions::AppId *app, int *status)
{
    // A package-like name that is also an existing path is read as a file, never as the package.
    if (QVAdb::isPackageName(given) && !QFileInfo::exists(given)) {
        app->package = given;
        return true;
    }
    const QFileInfo file(given);
    // Accepted files end in ".apk" in any case, or are what QVApkBundle::isBundle accepts.
    if (!file.isFile() || !(given.endsWith(QStringLiteral(".apk"), Qt::CaseInsensitive) || QVApkBundle::isBundle(given))) {
        *status = usageError(QStringLiteral("%1 is neither a package name nor an APK or bundle").arg(QVAdb::shown(given)));
        return false;
    }
    *app = QVDeviceActions::readAppId(QVInspectorScan::prepareCommand(file.absoluteFilePath()), file.absoluteFilePath());
    if (!app->error.isNull()) {
        *status = error(QStringLiteral("%1: %2").arg(QVAdb::shown(given), app->error));
        return false;
    }
    return true;
}

// The parse every device command shares: --serial, and exactly `count` positionals
// (at least `min`).
bool parseDeviceArgs(const QStringList &args, const QStringList &values, const QStringList &flags, int min, int max,
                     Args *parsed, int *status)
{
    // --serial is added to each command's own value options, so every device command accepts it.
    QStringList withSerial = values;
    withSerial << kSerial;
    QStringList normalized = args;
    // Every whole "-s" argument is rewritten before parse sees the list.
    for (QString &a : normalized)
        if (a == u"-s")
            a = kSerial;
    *parsed = parse(normalized, withSerial, flags);
    if (!parsed->error.isEmpty()) {
        *status = usageError(parsed->error);
        return false;
    }
    if (parsed->positional.size() < min) {
        *status = usageError(QStringLiteral("missing argument (try --help)"));
        return false;
    }
    if (parsed->positional.size() > max) {
        *status = usageError(QStringLiteral("too many arguments"));
        return false;
    }
    return true;
}

int runSingle(const QString &title, const QString &commandLine)
{
    // A chain of one step; the title names both the chain and the step.
    QVToolChain chain(title, QVDeviceActions::logFrame(), QVDeviceActions::shownCommand);
    chain.addStep(title, commandLine);
    return runDeviceChain(chain, [&chain] { chain.start(); });
}

} // namespace

int devices(const QStringList &args)
{
    Args parsed;
    int status = 0;
    // No positionals are allowed; --json is the only flag.
    if (!parseDeviceArgs(args, {}, {QStringLiteral("--json")}, 0, 0, &parsed, &status))
        return status;
    QList<QVAdbDevice> list;
    QString why;
    if (!QVDeviceActions::listDevices(&list, &why))
        return error(why);
    if (parsed.flags.contains(QStringLiteral("--json"))) {
        QJsonArray array;
        for (const QVAdbDevice &d : std::as_const(list)) {
            // One compact JSON array, one object per device, with the field values as read; the
            // text form below passes each field through QVAdb::shown.
            array.append(QJsonObject{{QStringLiteral("serial"), d.serial},
                                     {QStringLiteral("state"), d.state},
                                     {QStringLiteral("model"), d.model},
                                     {QStringLiteral("release"), d.release},
                                     {QStringLiteral("sdk"), d.sdk},
                                     {QStringLiteral("abis"), QJsonArray::fromStringList(d.abis)},
                                     {QStringLiteral("density"), d.density},
                                     {QStringLiteral("languages"), QJsonArray::fromStringList(d.languages)}});
        }
        out() << QJsonDocument(array).toJson(QJsonDocument::Compact) << '\n';
    } else {
        for (const QVAdbDevice &d : std::as_const(list)) {
            out() << QVAdb::shown(d.serial) << '\t' << QVAdb::shown(d.state) << '\t' << QVAdb::shown(d.model) << '\t'
                  << (d.release.isEmpty() ? QString() : QStringLiteral("Android ") + QVAdb::shown(d.release)) << '\n';
        }
    }
    // An empty list is no failure: status 0, with the connect advice on stderr.
    if (list.isEmpty())
        err() << QVAdb::connectAdvice() << '\n';
    return 0;
}

int install(const QStringList &args)
{
    const QString uninstallFirst = QStringLiteral("--uninstall-first");
    Args parsed;
    int status = 0;
    if (!parseDeviceArgs(args, {}, {uninstallFirst}, 1, 1, &parsed, &status))
        return status;
    // Made absolute for the checks; the messages still show the path as typed.
    const QString path = QFileInfo(parsed.positional.first()).absoluteFilePath();
    if (!QFileInfo(path).isFile())
        return error(QStringLiteral("%1: no such file").arg(parsed.positional.first()));
    if (!QVDeviceInstall::isInstallable(path))
        return usageError(QStringLiteral("%1 is neither an APK nor a bundle (.apks, .xapk, .apkm)").arg(parsed.positional.first()));
    QVAdbDevice device;
    // The file is checked before the device list is read, so a wrong path fails without any device
    // query.
    if (!chooseDevice(parsed, &device, &status))
        return status;
    if (parsed.flags.contains(uninstallFirst)) {
        QVDeviceActions::AppId app;
        // The package to remove is read from the very file about to be installed.
        if (!resolveApp(path, &app, &status))
            return status;
        // Not installed is fine: the install that follows is what counts.
        runSingle(QStringLiteral("Uninstall"), QVAdb::uninstallCommand(device.serial, app.package));
    }
    QVDeviceInstall chain(device, path);
    // The install's status is the command's status; signatureMismatch only adds advice on stderr.
    status = runDeviceChain(chain, [&chain] { chain.start(); });
    if (chain.signatureMismatch())
        error(QStringLiteral("the device holds this app signed with another key: run again with --uninstall-first "
                             "to remove it first (the app's data on the device goes with it)"));
    return status;
}

namespace {

// `uninstall`, `launch`, `logcat`: one app (a package name or an APK to read it from), one
// device, one command; `options` are value options the command line may hold.
using AppCommand = std::function<QString(const QVAdbDevice &, const QVDeviceActions::AppId &)>;
// Order matters: parse, resolve the app, run check, then choose the device, so argument and app
// errors come before any device query; a non-zero check result ends the command with that status.
int runForApp(const QStringList &args, const QString &title, const QStringList &options,
              const std::function<int(const Args &, QVDeviceActions::AppId &)> &check, const AppCommand &command)
{
    Args parsed;
    int status = 0;
    if (!parseDeviceArgs(args, options, {}, 1, 1, &parsed, &status))
        return status;
    QVDeviceActions::AppId app;
    if (!resolveApp(parsed.positional.first(), &app, &status))
        return status;
    if (check)
        if (const int rc = check(parsed, app))
            return rc;
    QVAdbDevice device;
    if (!chooseDevice(parsed, &device, &status))
        return status;
    return runSingle(title, command(device, app));
}

} // namespace

int uninstall(const QStringList &args)
{
    // No check: a package name is all an uninstall needs.
    return runForApp(args, QStringLiteral("Uninstall"), {}, nullptr, [](const QVAdbDevice &d, const QVDeviceActions::AppId &app) {
        return QVAdb::uninstallCommand(d.serial, app.package);
    });
}

int launch(const QStringList &args)
{
    const QString activityOption = QStringLiteral("--activity");
    // --activity replaces the activity read from an APK and must pass isActivityName; with
    // neither, the launch is refused with status 1.
    const auto check = [&activityOption](const Args &parsed, QVDeviceActions::AppId &app) {
        if (parsed.values.contains(activityOption)) {
            app.activity = parsed.values.value(activityOption);
            if (!QVAdb::isActivityName(app.activity))
                return usageError(QStringLiteral("%1 is no activity class name").arg(QVAdb::shown(app.activity)));
        }
        if (app.activity.isNull())
            return error(QStringLiteral("no launchable activity known for %1: give an APK that has one, or --activity NAME")
                             .arg(app.package));
        return 0;
    };
    return runForApp(args, QStringLiteral("Launch"), {activityOption}, check,
                     [](const QVAdbDevice &d, const QVDeviceActions::AppId &app) {
                         return QVAdb::launchCommand(d.serial, app.package, app.activity);
                     });
}

int logcat(const QStringList &args)
{
    // No check: logcat needs only the package.
    return runForApp(args, QStringLiteral("Logcat"), {}, nullptr, [](const QVAdbDevice &d, const QVDeviceActions::AppId &app) {
        return QVAdb::logcatCommand(d.serial, app.package);
    });
}

int pull(const QStringList &args)
{
    const QString list = QStringLiteral("--list");
    Args parsed;
    int status = 0;
    if (!parseDeviceArgs(args, {}, {list}, 0, 2, &parsed, &status))
        return status;
    const bool listing = parsed.flags.contains(list);
    // Exactly one of --list and PACKAGE: --list with a package, or neither, is a usage error.
    if (listing != parsed.positional.isEmpty())
        return usageError(QStringLiteral("give a PACKAGE to pull, or --list alone"));
    QVAdbDevice device;
    if (!chooseDevice(parsed, &device, &status))
        return status;
    QString why;
    if (listing) {
        QList<QPair<QString, QString>> packages;
        if (!QVDeviceActions::listPackages(device.serial, &packages, &why))
            return error(why);
        // Each pair goes out as two tab-separated columns.
        for (const auto &p : std::as_const(packages))
            out() << p.first << '\t' << p.second << '\n';
        return 0;
    }
    const QString package = parsed.positional.first();
    // Without FOLDER the files go to the working folder.
    const QString folder = parsed.positional.size() > 1 ? parsed.positional.at(1) : QDir::currentPath();
    // Checked after a device is chosen, so with no usable device the device error comes first.
    if (!QVAdb::isPackageName(package))
        return usageError(QStringLiteral("%1 is no package name").arg(QVAdb::shown(package)));
    QStringList paths;
    // The package's paths on the device are asked for first; a failure there ends the command
    // before any pull starts.
    if (!QVDeviceActions::packagePaths(device.serial, package, &paths, &why))
        return error(why);
    QVDevicePull chain(device.serial, package, paths, folder);
    status = runDeviceChain(chain, [&chain] { chain.start(); });
    if (status == 0)
        err() << chain.target() << '\n';
    return status;
}

} // namespace Cli
