/*
 * Runs adb for the device actions. Short queries (the device list, properties, packages and paths)
 * go through capture, a blocking run with a time limit, and QVAdb and QVAdbDevice parse what it
 * returns. Install and pull are tool chains. Their prepare() checks the device and paths, makes a
 * temporary folder and queues shell or in-process steps, then returns a refusal or a null text
 * that start() passes to QVToolChain::start. shownCommand removes the tee wrapper and the adb path
 * from the logged command. Each chain's cleanup releases its temporary folder.
 */
#include "device/device_actions.h"

#include "apk/zip_archive.h"
#include "catalogue/wrask_utils.h"
#include "device/adb.h"
#include "device/split_choice.h"
#include "process/process_run.h"
#include "inspector/apk_bundle.h"
#include "inspector/inspector_scan.h"
#include "text/shell_word.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString word(const QString &text)
{
    return QVShellWord::quote(text);
}

// The server answers a device list from memory; starting one takes a second or two. A
// server that takes the request and never answers would otherwise hold every device
// command for the run's whole limit.
constexpr int kServerAnswerMs = 10 * 1000;
// A device's own answers (properties, packages, paths) come within seconds when it is well.
constexpr int kDeviceAnswerMs = 30 * 1000;

// Runs a command and keeps its standard output; its standard error is dropped (adb says
// there that it starts its server).
bool capture(const QString &commandLine, QString *output, QString *error, const QString &what,
             int timeoutMs = kDeviceAnswerMs)
{
    QVRunLimits limits;
    limits.exitAfterOutputMs = 250;
    limits.timeoutMs = timeoutMs;
    const QVProcessResult result = QVProcessRun::run(QVProcessCommand::shellLine(commandLine), limits);
    // The limit tells which message fits. For pm path after 30 s, the message reads "pm path: the
    // device did not answer within 30 s".
    if (result.timedOut) {
        *error = timeoutMs == kServerAnswerMs
            ? QStringLiteral("the adb server did not answer")
            : QStringLiteral("%1: the device did not answer within %2 s").arg(what).arg(timeoutMs / 1000);
        return false;
    }
    const QString text = result.outText();
    if (text.isNull()) {
        *error = QStringLiteral("%1: the answer was not readable text").arg(what);
        return false;
    }
    *output = text;
    return true;
}

// adb's answer to a finished install is in its output only; the step keeps a copy. The
// log shows the adb command alone.
const QString kTeeStart = QStringLiteral("{ ");
const QString kTeeEnd = QStringLiteral(" 2>&1; echo $? > ");

// Yields "{ CMD 2>&1; echo $? > FOLDER/status; } | tee FOLDER/output" followed by an exit line,
// with both paths quoted. A pipe's status is tee's, so the status file carries adb's exit code to
// the final exit. The output file is what QVDeviceInstall's cleanup reads.
QString teeWithStatus(const QString &commandLine, const QString &folder)
{
    const QString status = word(folder + QStringLiteral("/status"));
    return kTeeStart + commandLine + kTeeEnd + status + QStringLiteral("; } | tee ")
        + word(folder + QStringLiteral("/output")) + QStringLiteral("\nexit \"$(cat ") + status + QStringLiteral(")\"");
}

} // namespace

QVTaskUtils::LogFrame QVDeviceActions::logFrame()
{
    return QVWraskUtils::logFrame();
}

QString QVDeviceActions::shownCommand(const QString &commandLine)
{
    QString shown = commandLine;
    // Only a line that starts with "{ " and contains kTeeEnd is cut, leaving the command between
    // them. "{ ADB install -r F 2>&1; echo …" becomes "ADB install -r F".
    if (const qsizetype end = shown.indexOf(kTeeEnd); shown.startsWith(kTeeStart) && end > 0)
        shown = shown.mid(kTeeStart.size(), end - kTeeStart.size());
    const QString adb = QVAdb::program();
    // The quoted program path is replaced with plain "adb" wherever it appears.
    return adb.isEmpty() ? shown : shown.replace(word(adb), QStringLiteral("adb"));
}

bool QVDeviceActions::listDevices(QList<QVAdbDevice> *devices, QString *error)
{
    // Cleared first, so every failure leaves an empty list.
    devices->clear();
    if (QVAdb::program().isNull()) {
        *error = QVAdb::missingProgram();
        return false;
    }
    QString text;
    if (!capture(QVAdb::devicesCommand(), &text, error, QStringLiteral("adb devices"), kServerAnswerMs))
        return false;
    // The server's listing always starts with this header. Its absence means the server was not
    // reached.
    if (!text.contains(u"List of devices")) {
        *error = QStringLiteral("adb could not reach its server (adb start-server says why)");
        return false;
    }
    *devices = QVAdbDevice::parseList(text);
    // Each ready device costs one more getprop run, with its own limit of kDeviceAnswerMs.
    for (QVAdbDevice &d : *devices)
        readProperties(&d);
    return true;
}

void QVDeviceActions::readProperties(QVAdbDevice *device)
{
    // A device that is not ready, or has an unusable serial, keeps only what parseList gave it. A
    // failed read is ignored the same way.
    if (!device->isReady() || !QVAdb::isSerial(device->serial))
        return;
    QString text, ignored;
    if (capture(QVAdb::propertiesCommand(device->serial), &text, &ignored, QString()))
        device->applyProperties(text);
}

bool QVDeviceActions::listPackages(const QString &serial, QList<QPair<QString, QString>> *packages, QString *error)
{
    QString text;
    if (!capture(QVAdb::packagesCommand(serial), &text, error, QStringLiteral("pm list packages")))
        return false;
    // Empty output is accepted as a device with no third-party packages. Non-empty output without
    // any "package:" line is refused.
    if (!text.contains(u"package:") && !text.trimmed().isEmpty()) {
        *error = QStringLiteral("the device did not list its packages");
        return false;
    }
    *packages = QVAdb::parsePackages(text);
    return true;
}

bool QVDeviceActions::packagePaths(const QString &serial, const QString &package, QStringList *paths, QString *error)
{
    // Checked before the name reaches the pm path command line.
    if (!QVAdb::isPackageName(package)) {
        *error = QStringLiteral("%1 is no package name").arg(QVAdb::shown(package));
        return false;
    }
    QString text;
    if (!capture(QVAdb::pathCommand(serial, package), &text, error, QStringLiteral("pm path")))
        return false;
    *paths = QVAdb::parsePaths(text);
    // Also reached when every line the device printed was left out by parsePaths.
    if (paths->isEmpty()) {
        *error = QStringLiteral("the device has no package %1").arg(package);
        return false;
    }
    return true;
}

QVDeviceActions::AppId QVDeviceActions::readAppId(const QString &badgingCommand, const QString &)
{
    // The package must pass isPackageName, or the result carries only an error. An activity that
    // fails isActivityName is left empty rather than refused.
    AppId id;
    if (badgingCommand.isNull()) {
        id.error = QStringLiteral("no badging function in the catalogue");
        return id;
    }
    const QVBadgingReport report = QVInspectorScan::badgingReport(badgingCommand);
    const QString package = report.packageName();
    if (!QVAdb::isPackageName(package)) {
        id.error = package.isEmpty() ? QStringLiteral("the badging report names no package")
                                     : QStringLiteral("the APK's package name %1 is not one Android accepts")
                                           .arg(QVAdb::shown(package));
        return id;
    }
    id.package = package;
    const QString activity = report.activityName();
    if (QVAdb::isActivityName(activity))
        id.activity = activity;
    return id;
}

QString QVDeviceActions::deviceRefusal(const QVAdbDevice *device)
{
    // Checked in this order: adb present, a device given, a usable serial, and a ready state. A
    // null text means all of them passed.
    if (QVAdb::program().isNull())
        return QVAdb::missingProgram();
    if (!device)
        return QStringLiteral("no device is connected");
    if (!QVAdb::isSerial(device->serial))
        return QStringLiteral("the device's serial %1 cannot be used on a command line").arg(QVAdb::shown(device->serial));
    return device->notReadyReason();
}

// ---------------------------------------------------------------------------------------

QVDeviceInstall::QVDeviceInstall(const QVAdbDevice &device, const QString &path, QObject *parent)
    : QVToolChain(QStringLiteral("Install"), QVDeviceActions::logFrame(), QVDeviceActions::shownCommand, parent),
      m_device(device), m_path(QFileInfo(path).absoluteFilePath())
{
    setCleanup([this](bool ok) {
        // After a failure, up to 1 MiB (1 << 20 bytes) of adb's teed answer is searched for the
        // two incompatible-update codes, which set m_signatureMismatch. The folder is released
        // whether or not the install worked.
        if (!ok && m_work) {
            QFile output(m_work->filePath(QStringLiteral("output")));
            if (output.open(QIODevice::ReadOnly)) {
                const QByteArray answer = output.read(1 << 20);
                m_signatureMismatch = answer.contains("INSTALL_FAILED_UPDATE_INCOMPATIBLE")
                    || answer.contains("INSTALL_FAILED_SHARED_USER_INCOMPATIBLE");
            }
        }
        m_work.reset();
    });
}

QVDeviceInstall::~QVDeviceInstall() = default;

bool QVDeviceInstall::isInstallable(const QString &path)
{
    // An ".apk" ending in any letter case, or whatever QVApkBundle recognises as a bundle.
    return path.endsWith(QStringLiteral(".apk"), Qt::CaseInsensitive) || QVApkBundle::isBundle(path);
}

void QVDeviceInstall::start()
{
    const QString refusal = prepare();
    // Only bundle installs write m_note, and it is printed only when prepare accepted.
    if (refusal.isNull() && !m_note.isEmpty())
        QVTaskUtils::printToolLog(m_note);
    QVToolChain::start(refusal);
}

QString QVDeviceInstall::prepare()
{
    if (const QString why = QVDeviceActions::deviceRefusal(&m_device); !why.isNull())
        return why;
    const QFileInfo file(m_path);
    if (!file.isFile())
        return QStringLiteral("%1 is no file").arg(m_path);
    if (!isInstallable(m_path))
        return QStringLiteral("%1 is neither an APK nor a bundle (.apks, .xapk, .apkm)").arg(file.fileName());
    // Made for both kinds of install, because teeWithStatus writes its status and output files
    // here.
    m_work = std::make_unique<QTemporaryDir>();
    if (!m_work->isValid())
        return QStringLiteral("cannot make a temporary folder: %1").arg(m_work->errorString());
    const QString folder = m_work->path();

    // A plain APK needs just one step: adb install, teed.
    if (!QVApkBundle::isBundle(m_path)) {
        addStep(QStringLiteral("adb install"), teeWithStatus(QVAdb::installCommand(m_device.serial, {m_path}), folder));
        return QString();
    }

    QVZipArchive zip;
    if (!zip.open(m_path))
        return QStringLiteral("%1: %2").arg(file.fileName(), zip.error());
    QStringList apks;
    // Only members ending in ".apk" take part. One of them is the base, and each of the others is
    // classified so QVSplitChoice can match it to this device.
    for (const QVZipArchive::Entry &e : zip.entries())
        if (e.name.endsWith(QStringLiteral(".apk"), Qt::CaseInsensitive))
            apks.append(e.name);
    const QString base = QVApkBundle::findBase(apks);
    if (base.isNull())
        return QStringLiteral("%1 holds no base APK").arg(file.fileName());
    QList<QVApkBundle::Split> splits;
    for (const QString &m : apks)
        if (m != base)
            splits.append(QVApkBundle::classify(m));
    const QVSplitChoice::Choice choice = QVSplitChoice::choose(splits, m_device);
    if (!choice.problem.isNull())
        return choice.problem;

    // The members keep their names in the log only; on disk they get ours. They are read
    // in-process: a member's name is data and never reaches a command line.
    QList<QPair<QString, QString>> members{{base, folder + QStringLiteral("/base.apk")}};
    // Chosen splits are numbered from 1, so two of them land as split1.apk and split2.apk.
    // m_chosen keeps their names inside the bundle.
    for (qsizetype i = 0; i < choice.chosen.size(); ++i) {
        members.append({choice.chosen.at(i).file, folder + QStringLiteral("/split%1.apk").arg(i + 1)});
        m_chosen.append(choice.chosen.at(i).file);
    }
    QStringList files;
    for (const auto &m : std::as_const(members))
        files.append(m.second);
    QStringList left;
    for (const QVApkBundle::Split &s : choice.left)
        left.append(QVAdb::shown(s.file));
    QStringList chosenShown;
    for (const QString &s : std::as_const(m_chosen))
        chosenShown.append(QVAdb::shown(s));
    m_note = QStringLiteral("Install: %1 with %2 for %3 (ABI %4, %5 dpi, languages %6)%7\n")
                 .arg(QVAdb::shown(base),
                      chosenShown.isEmpty() ? QStringLiteral("no splits") : chosenShown.join(QStringLiteral(", ")),
                      QVAdb::shown(m_device.title()),
                      m_device.abis.isEmpty() ? QStringLiteral("unknown") : QVAdb::shown(m_device.abis.join(u',')),
                      QString::number(m_device.density),
                      m_device.languages.isEmpty() ? QStringLiteral("unknown")
                                                   : QVAdb::shown(m_device.languages.join(u',')),
                      left.isEmpty() ? QString() : QStringLiteral("; left out: ") + left.join(QStringLiteral(", ")));
    Step unpack;
    unpack.name = QStringLiteral("unpack");
    unpack.commandLine = QStringLiteral("unpack %1 APK(s) of %2 into %3")
                             .arg(members.size())
                             .arg(QVAdb::shown(file.fileName()), QVAdb::shown(folder));
    // The bundle path and member list are copied into the step, which opens the archive again when
    // it runs. The first member that fails to extract stops the step with its reason.
    unpack.work = [bundle = m_path, members]() -> QString {
        QVZipArchive zip;
        if (!zip.open(bundle))
            return zip.error();
        for (const auto &m : members)
            if (const QString why = QVApkBundle::extractMember(zip, m.first, m.second); !why.isNull())
                return QStringLiteral("%1: %2").arg(QVAdb::shown(m.first), why);
        return QString();
    };
    addStep(unpack);
    // base.apk comes first, then the splits in the order they were chosen.
    addStep(QStringLiteral("adb install-multiple"), teeWithStatus(QVAdb::installCommand(m_device.serial, files), folder));
    return QString();
}

// ---------------------------------------------------------------------------------------

QVDevicePull::QVDevicePull(const QString &serial, const QString &package, const QStringList &devicePaths,
                           const QString &folder, QObject *parent)
    : QVToolChain(QStringLiteral("Pull"), QVDeviceActions::logFrame(), QVDeviceActions::shownCommand, parent),
      m_serial(serial), m_package(package), m_paths(devicePaths), m_folder(QDir(folder).absolutePath())
{
    // Fixed when the pull is built: three paths under /x for com.example give /x/com.example.apks,
    // and one path gives /x/com.example.apk.
    m_target = targetPath(m_folder, m_package, int(m_paths.size()));
    setCleanup([this](bool) { m_work.reset(); });
}

QVDevicePull::~QVDevicePull() = default;

QString QVDevicePull::targetPath(const QString &folder, const QString &package, int apkCount)
{
    return QDir(folder).absoluteFilePath(package + (apkCount > 1 ? QStringLiteral(".apks") : QStringLiteral(".apk")));
}

void QVDevicePull::start()
{
    // prepare() queues the steps or returns the refusal that QVToolChain::start receives.
    QVToolChain::start(prepare());
}

QString QVDevicePull::prepare()
{
    if (QVAdb::program().isNull())
        return QVAdb::missingProgram();
    if (!QVAdb::isSerial(m_serial))
        return QStringLiteral("no device chosen");
    if (!QVAdb::isPackageName(m_package))
        return QStringLiteral("%1 is no package name").arg(QVAdb::shown(m_package));
    if (m_paths.isEmpty())
        return QStringLiteral("the device names no APK for %1").arg(m_package);
    if (!QFileInfo(m_folder).isDir())
        return QStringLiteral("%1 is no folder").arg(m_folder);
    // An existing target is never replaced. The finisher checks again before it moves the result.
    if (QFileInfo::exists(m_target))
        return QStringLiteral("%1 exists already; nothing is replaced").arg(m_target);
    // Beside the target, so that the result moves into place in one step.
    m_work = std::make_unique<QTemporaryDir>(m_folder + QStringLiteral("/.apkdesk-pull-XXXXXX"));
    if (!m_work->isValid())
        return QStringLiteral("cannot write into %1: %2").arg(m_folder, m_work->errorString());

    QStringList names;
    for (qsizetype i = 0; i < m_paths.size(); ++i) {
        const QString devicePath = m_paths.at(i);
        // A bundle's members keep their device names, which tell the splits apart; a name
        // that would not be a plain file name gets a number of ours.
        QString name = QVAdb::safeFileName(devicePath);
        // An unfit or repeated name falls back by position. Index 0 becomes base.apk, and index 2
        // becomes split_2.apk.
        if (name.isNull() || names.contains(name))
            name = i == 0 ? QStringLiteral("base.apk") : QStringLiteral("split_%1.apk").arg(i);
        names.append(name);
        // One pull step per device path, each writing into the temporary folder.
        addStep(QStringLiteral("adb pull"), QVAdb::pullCommand(m_serial, devicePath, m_work->filePath(name)));
    }
    QString source;
    // A single APK is moved as it is. Several are zipped into bundle.apks first.
    if (names.size() == 1) {
        source = m_work->filePath(names.first());
    } else {
        source = m_work->filePath(QStringLiteral("bundle.apks"));
        // Stored, not compressed: APKs are zips already, and an installer may map them.
        QString zip = QStringLiteral("cd ") + word(m_work->path()) + QStringLiteral(" && zip -q -0 -X bundle.apks");
        for (const QString &n : std::as_const(names))
            zip += QLatin1Char(' ') + word(n);
        addStep(QStringLiteral("zip"), zip);
    }
    setFinisher([this, source] {
        // The target is checked again because a file may have appeared while the steps ran. The
        // rename stays inside one folder.
        if (QFileInfo::exists(m_target))
            return QStringLiteral("%1 appeared meanwhile; nothing is replaced").arg(m_target);
        if (!QFile::rename(source, m_target))
            return QStringLiteral("cannot move the pulled APK to %1").arg(m_target);
        QVTaskUtils::printToolLog(QStringLiteral("Pulled %1 into %2\n").arg(m_package, m_target));
        return QString();
    });
    return QString();
}
