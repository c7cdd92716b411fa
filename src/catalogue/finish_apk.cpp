/*
 * Two chains built on QVToolChain. Finish APK aligns an APK in-process, then signs and verifies it
 * with apksigner in a temporary folder, and moves the result, plus its v4 .idsig when asked, into
 * place. New key has keytool write a PKCS12 keystore in a private folder beside the target, then
 * links it in without replacing anything. Each start() checks its inputs first; on a refusal it
 * forgets the passwords and hands the reason to QVToolChain::start. Otherwise it adds steps, a
 * finisher that places the result and a cleanup that removes its work, then starts the chain.
 */
#include "catalogue/finish_apk.h"

#include "apk/zip_aligner.h"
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
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString word(const QString &path)
{
    // Quotes a path as one shell word, so spaces and quotes in names survive on the command lines
    // below.
    return QVShellWord::quote(path);
}

// The log leaves the resource folder out of the tool paths, the only quoted words that
// start with it; a user path that merely begins with the same letters keeps its name.
QString shown(const QString &commandLine)
{
    const QString folder = QVWraskUtils::resourceFolder();
    if (folder.isEmpty())
        return commandLine;
    // The folder plus "/" is quoted and loses its last character, the closing mark, so it matches
    // the start of any quoted word inside the folder. "'/" then replaces it, keeping the rest of
    // the tool's path.
    QString prefix = word(folder + QLatin1Char('/'));
    prefix.chop(1);
    return QString(commandLine).replace(prefix, QStringLiteral("'/"));
}

// Replaces `to` with `from` in one step where both lie on one file system; elsewhere
// through a copy that is renamed into place, so `to` is never half written.
QString moveReplacing(const QString &from, const QString &to)
{
    // On one file system, rename replaces `to` in a single step.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return QString();
    // Only EXDEV, a move across file systems, falls back to copying; any other failure returns
    // errno's text.
    if (errno != EXDEV)
        return QString::fromLocal8Bit(std::strerror(errno));
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QString readError;
    // QVOutputFile::replace takes the writer and puts `to` in place. The copy goes in 1 MiB
    // chunks; an empty chunk before the end counts as a failed read.
    const QString why = QVOutputFile::replace(to, [&in, &readError](QIODevice &out) {
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
                // readError is set only when the source reports an error; a failed write is
                // reported through `why` instead.
                if (in.error() != QFileDevice::NoError)
                    readError = in.errorString();
                return false;
            }
        }
        return true;
    });
    // A read error is reported in preference to what replace said.
    if (!readError.isNull())
        return readError;
    if (!why.isNull())
        return why;
    // The source goes only after a complete copy; a failure to remove it is not reported.
    QFile::remove(from);
    return QString();
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A hidden name beside `path`, on its file system, made for this run alone.
QString uniqueBeside(const QString &path, QString *error)
{
    // Example: "/o/app.apk" gives a name like "/o/.app.apk.apkdesk-XXXXXX" with the X's filled in
    // by mkstemp. mkstemp creates the file, which reserves the name; only the descriptor is
    // closed, and the empty file stays for the caller to replace.
    const QFileInfo info(path);
    QByteArray name = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                        + QStringLiteral(".apkdesk-XXXXXX"));
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        *error = errnoText(errno);
        return QString();
    }
    ::close(fd);
    return QFile::decodeName(name);
}

// One file of a result, written beside its target first and renamed into place last.
class StagedFile
{
public:
    explicit StagedFile(const QString &target) : m_target(target) {}
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;
    // Removes whatever is still staged or backed up. Each path is cleared once it has been renamed
    // into place, so committed files survive.
    ~StagedFile()
    {
        for (const QString &path : {m_staged, m_backup}) {
            if (!path.isEmpty())
                ::unlink(QFile::encodeName(path).constData());
        }
    }

    // The result is moved over the reserved empty file. If the move fails, the destructor removes
    // that file.
    QString stage(const QString &from)
    {
        QString error;
        m_staged = uniqueBeside(m_target, &error);
        if (m_staged.isEmpty())
            return error;
        return moveReplacing(from, m_staged);
    }

    // Renames this file into place, then `second` (when given). Should the second rename
    // fail, the first target gets back what it held before, or goes if it held nothing.
    QString commit(StagedFile *second)
    {
        // lstat, so a link at the target counts as existing without being followed.
        const QByteArray target = QFile::encodeName(m_target);
        struct stat st;
        const bool existed = ::lstat(target.constData(), &st) == 0;
        // A backup is kept only for a pair: a single file is replaced by one rename and needs no
        // undo.
        if (second && existed) {
            QString error;
            m_backup = uniqueBeside(m_target, &error);
            if (m_backup.isEmpty())
                return QStringLiteral("cannot keep a copy of %1: %2").arg(m_target, error);
            const QByteArray backup = QFile::encodeName(m_backup);
            ::unlink(backup.constData());
            if (::link(target.constData(), backup.constData()) != 0
                && !QFile::copy(m_target, m_backup))
                return QStringLiteral("cannot keep a copy of %1: %2").arg(m_target, errnoText(errno));
        }
        if (::rename(QFile::encodeName(m_staged).constData(), target.constData()) != 0)
            return QStringLiteral("cannot write %1: %2").arg(m_target, errnoText(errno));
        // Cleared so the destructor does not unlink the target under its new name.
        m_staged.clear();
        if (!second)
            return QString();
        if (::rename(QFile::encodeName(second->m_staged).constData(), QFile::encodeName(second->m_target).constData()) == 0) {
            second->m_staged.clear();
            return QString();
        }
        // errno is saved before the undo below can overwrite it.
        const int renameError = errno;
        // Undo: the first target gets its backup back, or is removed when nothing was there
        // before.
        if (existed) {
            if (::rename(QFile::encodeName(m_backup).constData(), target.constData()) == 0)
                m_backup.clear();
        } else {
            ::unlink(target.constData());
        }
        return QStringLiteral("cannot write %1: %2").arg(second->m_target, errnoText(renameError));
    }

private:
    QString m_target;
    QString m_staged;
    QString m_backup;
};

QString missingTools(const QList<QVTool> &tools)
{
    QStringList missing;
    for (QVTool tool : tools) {
        // A null tool path counts as missing; the missing tools are named by file name.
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

QString QVFinishApk::pageSizeText(quint32 pageSize)
{
    // Whole kilobytes: 16384 gives "16 KB", 4096 gives "4 KB".
    return QStringLiteral("%1 KB").arg(pageSize / 1024);
}

QString QVFinishApk::refusal() const
{
    // Checks run in order, and the first failure is the one reported: page size, tool files,
    // source, target, then keystore details.
    if (m_pageSize != 4096 && m_pageSize != 16384)
        return QStringLiteral("page size %1 is neither 4 KB nor 16 KB").arg(m_pageSize);
    QList<QVTool> tools = QVWraskUtils::toolFilesNeeded(QStringLiteral("finish"));
    // A test key also needs its key and certificate files in the resource folder.
    if (m_key.kind() == QVSigningKey::Kind::TestKey)
        tools << QVTool::TestKey << QVTool::TestKeyCert;
    if (const QString missing = missingTools(tools); !missing.isNull())
        return missing;
    if (m_source.isEmpty())
        return QStringLiteral("no source APK given");
    if (!QFileInfo(m_source).isFile())
        return QStringLiteral("the source %1 is not a file").arg(m_source);
    // Only a definite NotZip refuses here; any other probe result is left for the steps to judge.
    if (QVApkArchive::probe(m_source) == QVApkArchive::Kind::NotZip)
        return QStringLiteral("the source %1 is not a zip archive, so not an APK").arg(m_source);
    if (m_target.isEmpty())
        return QStringLiteral("no target given");
    const QFileInfo target(m_target);
    if (target.isDir())
        return QStringLiteral("the target %1 is a folder").arg(m_target);
    // The target's folder must already exist; nothing here creates it.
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
        // Passwords are dropped on every refusal path before the reason is reported.
        m_key.forgetPasswords();
        QVToolChain::start(why);
        return;
    }

    const QString aligned = m_work->filePath(QStringLiteral("aligned.apk"));
    m_signed = m_work->filePath(QStringLiteral("signed.apk"));
    const QString apksigner = word(QVWraskUtils::toolPath(QVTool::ApkSigner));
    const QString v4 = m_key.v4() ? QStringLiteral("true") : QStringLiteral("false");
    const QString page = pageSizeText(m_pageSize);

    QVTaskUtils::printToolLog(QStringLiteral("Finish APK: align %1 (native libraries on %2 pages), sign it with %3, "
                                             "verify it, then write %4\n")
                                  .arg(m_source, page, m_key.description(), m_target));
    Step align;
    align.name = QStringLiteral("align");
    align.kind = Align;
    align.tool = QStringLiteral("align");
    align.commandLine = QStringLiteral("align %1 -> %2: stored members on 4 bytes, stored native libraries on %3 pages")
                            .arg(word(m_source), word(aligned), page);
    // Runs in-process rather than as a tool; the lambda captures everything it needs by value
    // instead of reaching into this object.
    align.work = [source = m_source, aligned, pageSize = m_pageSize, page]() -> QString {
        QVZipAligner::Result result;
        const QString why = QVZipAligner::align(source, aligned, pageSize, &result);
        if (!why.isNull())
            return why;
        QString said = QStringLiteral("aligned %1 members: %2 stored, %3 native libraries on %4 pages, "
                                      "%5 bytes of padding\n")
                           .arg(result.entries)
                           .arg(result.stored)
                           .arg(result.libraries)
                           .arg(page)
                           .arg(result.padding);
        if (result.droppedSigningBlock)
            said += QStringLiteral("the old APK signing block was left out: the APK is signed again next\n");
        QVTaskUtils::printToolLog(said);
        return QString();
    };
    addStep(align);
    // v1 to v3 are always on; v4 follows the key's setting.
    const QString sign = apksigner
        + QStringLiteral(" sign --v1-signing-enabled true --v2-signing-enabled true"
                         " --v3-signing-enabled true --v4-signing-enabled ")
        + v4 + QLatin1Char(' ') + m_key.apksignerKeyArguments() + QStringLiteral(" --out ") + word(m_signed)
        + QLatin1Char(' ') + word(aligned);
    // Both apksigner steps run with the JVM options and archive chosen for apksigner.
    const auto apksignerStep = [](StepKind kind, const QString &name, const QString &commandLine) {
        Step step;
        step.kind = kind;
        step.name = name;
        step.commandLine = commandLine;
        step.tool = QStringLiteral("apksigner");
        step.environment = QVToolEnvironment::forTool(QStringLiteral("apksigner"));
        return step;
    };
    Step signStep = apksignerStep(Sign, QStringLiteral("apksigner sign"), sign);
    // Passwords go in as the step's input rather than on the command line, and only when the key
    // needs them.
    if (m_key.needsPassword())
        signStep.input = m_key.apksignerInput();
    addStep(signStep);
    // Forgotten once the sign step has been added with its input.
    m_key.forgetPasswords();
    QString verify = apksigner + QStringLiteral(" verify -v --print-certs ");
    // apksigner writes the v4 signature as the output's name plus ".idsig"; writeTarget stages
    // that same file.
    if (m_key.v4())
        verify += QStringLiteral("--v4-signature-file ") + word(m_signed + QStringLiteral(".idsig")) + QLatin1Char(' ');
    addStep(apksignerStep(Verify, QStringLiteral("apksigner verify"), verify + word(m_signed)));

    // Places the signed result with writeTarget; the cleanup then drops the temporary folder,
    // which QTemporaryDir removes with its contents.
    setFinisher([this] { return writeTarget(); });
    setCleanup([this](bool) { m_work.reset(); });
    QVToolChain::start();
}

QString QVFinishApk::writeTarget()
{
    const QString idsig = m_target + QStringLiteral(".idsig");
    // Both files are staged beside their targets before either target is touched; only
    // renames are left then, and the older APK is kept until the pair is in place.
    StagedFile apk(m_target), signature(idsig);
    // Both files are staged before either commit, so a failed stage leaves both targets untouched.
    if (const QString error = apk.stage(m_signed); !error.isNull())
        return QStringLiteral("cannot write %1: %2").arg(m_target, error);
    if (m_key.v4()) {
        if (const QString error = signature.stage(m_signed + QStringLiteral(".idsig")); !error.isNull())
            return QStringLiteral("cannot write %1: %2").arg(idsig, error);
    }
    // With v4 the two files are committed as a pair; otherwise the APK alone is renamed.
    if (const QString error = apk.commit(m_key.v4() ? &signature : nullptr); !error.isNull())
        return error;

    QString done = QStringLiteral("Finish APK: wrote %1 (aligned with native libraries on %2 pages, signed, verified)\n")
                       .arg(m_target, pageSizeText(m_pageSize));
    // A v4 signature from an earlier run is left in place and named in the log.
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
    // Removes this run's work folder, even when the chain is destroyed before its cleanup ran.
    removeWork();
}

QString QVNewKeystore::check(const Request &request)
{
    if (request.keystorePath.isEmpty())
        return QStringLiteral("no keystore file given");
    const QFileInfo file(request.keystorePath);
    struct stat there;
    // lstat: a dangling link counts as there, so keytool never writes through it.
    if (::lstat(QFile::encodeName(file.absoluteFilePath()).constData(), &there) == 0) {
        if (S_ISLNK(there.st_mode) && !file.exists())
            return QStringLiteral("%1 is a link to nothing; choose a new file").arg(request.keystorePath);
        return QStringLiteral("%1 already exists; choose a new file").arg(request.keystorePath);
    }
    if (!file.absoluteDir().exists())
        return QStringLiteral("the folder %1 does not exist").arg(file.absolutePath());
    if (request.alias.trimmed().isEmpty())
        return QStringLiteral("no alias given");
    if (request.distinguishedName.trimmed().isEmpty())
        return QStringLiteral("no name given (for example CN=Jane Doe)");
    // Bounds the day count computed in start().
    if (request.validityYears < 1 || request.validityYears > 1000)
        return QStringLiteral("the validity must be 1 to 1000 years");
    return QString();
}

QString QVNewKeystore::checkPassword(QByteArrayView password)
{
    // Counts bytes, not characters.
    if (password.size() < 6)
        return QStringLiteral("the password must have at least 6 characters");
    // Line breaks are refused because keytool reads the password as lines from /dev/stdin.
    if (password.contains('\n') || password.contains('\r'))
        return QStringLiteral("the password cannot hold a line break");
    return QString();
}

// Only the work name new.p12 is unlinked; once the finisher has linked it into place, the keystore
// survives under its target name. rmdir fails, leaving the folder, if anything else is in it.
void QVNewKeystore::removeWork()
{
    if (m_workDir.isEmpty())
        return;
    // Only what this run made: its keystore (if keytool got that far) and its folder.
    ::unlink(QFile::encodeName(m_workDir + QStringLiteral("/new.p12")).constData());
    ::rmdir(QFile::encodeName(m_workDir).constData());
    m_workDir.clear();
}

void QVNewKeystore::start()
{
    QString why = check(m_request);
    if (why.isNull())
        why = checkPassword(m_request.password ? m_request.password->view() : QByteArrayView());
    const QString path = QFileInfo(m_request.keystorePath).absoluteFilePath();
    if (why.isNull()) {
        // Beside the target, so the final link stays on one file system; 0700 by mkdtemp.
        QByteArray work = QFile::encodeName(QFileInfo(path).absolutePath() + QStringLiteral("/.apkdesk-new-key-XXXXXX"));
        if (::mkdtemp(work.data()))
            m_workDir = QFile::decodeName(work);
        else
            why = QStringLiteral("cannot make a folder beside %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!why.isNull()) {
        m_request.password.reset();
        QVToolChain::start(why);
        return;
    }
    const QString made = m_workDir + QStringLiteral("/new.p12");
    // keytool counts days; leap days included so the years hold.
    const int days = m_request.validityYears * 365 + m_request.validityYears / 4;
    // The umask makes the file its owner's from the first byte keytool writes.
    const QString command = QStringLiteral("umask 077 && keytool -genkeypair -keystore ") + word(made)
        + QStringLiteral(" -storetype PKCS12 -alias ") + word(m_request.alias)
        + QStringLiteral(" -keyalg RSA -keysize 2048 -validity ") + QString::number(days)
        + QStringLiteral(" -dname ") + word(m_request.distinguishedName)
        + QStringLiteral(" -storepass:file /dev/stdin");
    // The password goes to the step as its input, joined with "\n", never on the command line.
    addStep(QStringLiteral("keytool"), command, std::make_shared<const QVSecret>(m_request.password->joined("\n")));
    setLastStepTool(QStringLiteral("keytool"));
    m_request.password.reset();
    setFinisher([path, made] {
        const QByteArray from = QFile::encodeName(made), to = QFile::encodeName(path);
        struct stat st;
        // lstat, so only a regular file keytool wrote counts, never a link.
        if (::lstat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return QStringLiteral("keytool wrote no keystore for %1").arg(path);
        ::chmod(from.constData(), S_IRUSR | S_IWUSR);
        // link() and a no-replace rename never touch what is at the target, a dangling link included.
        if (::link(from.constData(), to.constData()) != 0) {
            const int linkError = errno;
            if (linkError == EEXIST)
                return QStringLiteral("%1 appeared while keytool ran; it was kept and this new key was not").arg(path);
            // Reached when linking fails for another reason; renameat2 with RENAME_NOREPLACE moves
            // the file instead, still refusing an existing target. The error reported is the
            // link's.
            if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
                if (errno == EEXIST)
                    return QStringLiteral("%1 appeared while keytool ran; it was kept and this new key was not").arg(path);
                return QStringLiteral("cannot put the keystore at %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(linkError)));
            }
        }
        QVTaskUtils::printToolLog(QStringLiteral("New key: wrote the keystore %1 (readable by its owner only)\n").arg(path));
        return QString();
    });
    // Runs removeWork, which leaves only the linked keystore behind.
    setCleanup([this](bool) { removeWork(); });
    QVToolChain::start();
}
