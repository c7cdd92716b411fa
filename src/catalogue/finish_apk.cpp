#include "catalogue/finish_apk.h"

#include "catalogue/output_file.h"
#include "catalogue/tool_environment.h"
#include "catalogue/wrask_utils.h"
#include "process/task_utils.h"
#include "text/shell_word.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

QString word(const QString &path)
{
    return QVShellWord::quote(path);
}

// The log leaves the resource folder out of the tool paths, the only quoted words that
// start with it; a user path that merely begins with the same letters keeps its name.
QString shown(const QString &commandLine)
{
    const QString folder = QVWraskUtils::resourceFolder();
    if (folder.isEmpty())
        return commandLine;
    QString prefix = word(folder + QLatin1Char('/'));
    prefix.chop(1);
    return QString(commandLine).replace(prefix, QStringLiteral("'/"));
}

// Replaces `to` with `from` in one step where both lie on one file system; elsewhere
// through a copy that is renamed into place, so `to` is never half written.
QString moveReplacing(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return QString();
    if (errno != EXDEV)
        return QString::fromLocal8Bit(std::strerror(errno));
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QString readError;
    const QString why = QVOutputFile::replace(to, [&in, &readError](QIODevice &out) {
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
                if (in.error() != QFileDevice::NoError)
                    readError = in.errorString();
                return false;
            }
        }
        return true;
    });
    if (!readError.isNull())
        return readError;
    if (!why.isNull())
        return why;
    QFile::remove(from);
    return QString();
}

QString missingTools(const QList<QVTool> &tools)
{
    QStringList missing;
    for (QVTool tool : tools) {
        if (QVWraskUtils::toolPath(tool).isNull())
            missing << QVWraskUtils::toolFileName(tool);
    }
    if (missing.isEmpty())
        return QString();
    return QStringLiteral("%1 missing from the resource folder %2")
        .arg(missing.join(QStringLiteral(", ")), QVWraskUtils::resourceFolder());
}

} // namespace

QVFinishApk::QVFinishApk(const QString &source, const QString &target, const QVSigningKey &key,
                         QObject *parent)
    : QVToolChain(QStringLiteral("Finish APK"), QVWraskUtils::logFrame(), shown, parent), m_key(key)
{
    // The log and the result name whole paths, whatever the working folder was.
    m_source = source.isEmpty() ? source : QFileInfo(source).absoluteFilePath();
    m_target = target.isEmpty() ? target : QFileInfo(target).absoluteFilePath();
}

QString QVFinishApk::refusal() const
{
    QList<QVTool> tools = QVWraskUtils::toolFilesNeeded(QStringLiteral("finish"));
    if (m_key.kind() == QVSigningKey::Kind::TestKey)
        tools << QVTool::TestKey << QVTool::TestKeyCert;
    if (const QString missing = missingTools(tools); !missing.isNull())
        return missing;
    if (m_source.isEmpty())
        return QStringLiteral("no source APK given");
    if (!QFileInfo(m_source).isFile())
        return QStringLiteral("the source %1 is not a file").arg(m_source);
    if (QVApkArchive::probe(m_source) == QVApkArchive::Kind::NotZip)
        return QStringLiteral("the source %1 is not a zip archive, so not an APK").arg(m_source);
    if (m_target.isEmpty())
        return QStringLiteral("no target given");
    const QFileInfo target(m_target);
    if (target.isDir())
        return QStringLiteral("the target %1 is a folder").arg(m_target);
    if (!target.absoluteDir().exists())
        return QStringLiteral("the target's folder %1 does not exist").arg(target.absolutePath());
    if (m_key.kind() == QVSigningKey::Kind::Keystore) {
        if (!QFileInfo(m_key.keystorePath()).isFile())
            return QStringLiteral("the keystore %1 is not a file").arg(m_key.keystorePath());
        if (m_key.alias().isEmpty())
            return QStringLiteral("no key alias given for the keystore %1").arg(m_key.keystorePath());
        if (!m_key.hasPassword())
            return QStringLiteral("no password given for the keystore %1").arg(m_key.keystorePath());
    }
    return QString();
}

void QVFinishApk::start()
{
    QString why = refusal();
    if (why.isNull()) {
        m_work = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/apkdesk-finish-XXXXXX"));
        if (!m_work->isValid())
            why = QStringLiteral("cannot make a temporary folder: %1").arg(m_work->errorString());
    }
    if (!why.isNull()) {
        m_key.forgetPasswords();
        QVToolChain::start(why);
        return;
    }

    const QString aligned = m_work->filePath(QStringLiteral("aligned.apk"));
    m_signed = m_work->filePath(QStringLiteral("signed.apk"));
    const QString zipalign = word(QVWraskUtils::toolPath(QVTool::Zipalign));
    const QString apksigner = word(QVWraskUtils::toolPath(QVTool::ApkSigner));
    const QString v4 = m_key.v4() ? QStringLiteral("true") : QStringLiteral("false");

    QVTaskUtils::printToolLog(QStringLiteral("Finish APK: align %1, sign it with %2, verify it, then write %3\n")
                                  .arg(m_source, m_key.description(), m_target));
    addStep(QStringLiteral("zipalign"),
            zipalign + QStringLiteral(" -f -p 4 ") + word(m_source) + QLatin1Char(' ') + word(aligned));
    const QString sign = apksigner
        + QStringLiteral(" sign --v1-signing-enabled true --v2-signing-enabled true"
                         " --v3-signing-enabled true --v4-signing-enabled ")
        + v4 + QLatin1Char(' ') + m_key.apksignerKeyArguments() + QStringLiteral(" --out ") + word(m_signed)
        + QLatin1Char(' ') + word(aligned);
    const QVRunEnvironment java = QVToolEnvironment::forTool(QStringLiteral("apksigner"));
    if (m_key.needsPassword())
        addStep({QStringLiteral("apksigner sign"), sign, m_key.apksignerInput(), true, java});
    else
        addStep({QStringLiteral("apksigner sign"), sign, QByteArray(), false, java});
    m_key.forgetPasswords();
    QString verify = apksigner + QStringLiteral(" verify -v --print-certs ");
    if (m_key.v4())
        verify += QStringLiteral("--v4-signature-file ") + word(m_signed + QStringLiteral(".idsig")) + QLatin1Char(' ');
    addStep({QStringLiteral("apksigner verify"), verify + word(m_signed), QByteArray(), false, java});

    setFinisher([this] { return writeTarget(); });
    setCleanup([this](bool) { m_work.reset(); });
    QVToolChain::start();
}

QString QVFinishApk::writeTarget()
{
    if (const QString error = moveReplacing(m_signed, m_target); !error.isNull())
        return QStringLiteral("cannot write %1: %2").arg(m_target, error);
    const QString idsig = m_target + QStringLiteral(".idsig");
    if (m_key.v4()) {
        if (const QString error = moveReplacing(m_signed + QStringLiteral(".idsig"), idsig); !error.isNull()) {
            // The pair belongs together: without its signature file the APK is not what was asked for.
            QFile::remove(m_target);
            return QStringLiteral("cannot write %1: %2").arg(idsig, error);
        }
    }
    QString done = QStringLiteral("Finish APK: wrote %1 (aligned, signed, verified)\n").arg(m_target);
    if (m_key.v4())
        done += QStringLiteral("Finish APK: wrote its v4 signature %1\n").arg(idsig);
    else if (QFileInfo::exists(idsig))
        done += QStringLiteral("Finish APK: %1 is older and does not belong to this APK\n").arg(idsig);
    QVTaskUtils::printToolLog(done);
    return QString();
}

QVNewKeystore::QVNewKeystore(const Request &request, QObject *parent)
    : QVToolChain(QStringLiteral("New key"), QVWraskUtils::logFrame(), shown, parent), m_request(request)
{
}

QVNewKeystore::~QVNewKeystore()
{
    m_request.password.fill('\0');
}

QString QVNewKeystore::check(const Request &request)
{
    if (request.keystorePath.isEmpty())
        return QStringLiteral("no keystore file given");
    const QFileInfo file(request.keystorePath);
    if (file.exists())
        return QStringLiteral("%1 already exists; choose a new file").arg(request.keystorePath);
    if (!file.absoluteDir().exists())
        return QStringLiteral("the folder %1 does not exist").arg(file.absolutePath());
    if (request.alias.trimmed().isEmpty())
        return QStringLiteral("no alias given");
    if (request.distinguishedName.trimmed().isEmpty())
        return QStringLiteral("no name given (for example CN=Jane Doe)");
    if (request.validityYears < 1 || request.validityYears > 1000)
        return QStringLiteral("the validity must be 1 to 1000 years");
    return QString();
}

QString QVNewKeystore::checkPassword(const QByteArray &password)
{
    if (password.size() < 6)
        return QStringLiteral("the password must have at least 6 characters");
    if (password.contains('\n') || password.contains('\r'))
        return QStringLiteral("the password cannot hold a line break");
    return QString();
}

void QVNewKeystore::start()
{
    QString why = check(m_request);
    if (why.isNull())
        why = checkPassword(m_request.password);
    if (!why.isNull()) {
        m_request.password.fill('\0');
        QVToolChain::start(why);
        return;
    }
    // keytool counts days; leap days included so the years hold.
    const int days = m_request.validityYears * 365 + m_request.validityYears / 4;
    const QString command = QStringLiteral("keytool -genkeypair -keystore ") + word(m_request.keystorePath)
        + QStringLiteral(" -storetype PKCS12 -alias ") + word(m_request.alias)
        + QStringLiteral(" -keyalg RSA -keysize 2048 -validity ") + QString::number(days)
        + QStringLiteral(" -dname ") + word(m_request.distinguishedName)
        + QStringLiteral(" -storepass:file /dev/stdin");
    addStep(QStringLiteral("keytool"), command, m_request.password + '\n');
    m_request.password.fill('\0');
    const QString path = m_request.keystorePath;
    setFinisher([path] {
        if (!QFileInfo(path).isFile())
            return QStringLiteral("keytool wrote no keystore at %1").arg(path);
        // The private key's only protection is its password: keep the file to its owner.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVTaskUtils::printToolLog(QStringLiteral("New key: wrote the keystore %1\n").arg(path));
        return QString();
    });
    setCleanup([path](bool ok) {
        // check() made sure no file was there before; a failed run's leftovers go.
        if (!ok)
            QFile::remove(path);
    });
    QVToolChain::start();
}
