#include "inspector/apk_facts.h"

#include "catalogue/tool_environment.h"
#include "catalogue/wrask_utils.h"
#include "apk/zip_archive.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace {

// A tool that runs longer than this is taken to hang; it is killed and the fact is left out.
constexpr int kToolTimeoutMs = 5 * 60 * 1000;
// Lines the process's tool prints only because of what its environment added.
constexpr char kHiddenLines[] = "apkdesk.hiddenLines";
// Signature block files larger than this are no signature anyone makes.
constexpr qint64 kMaxSignatureFile = 1024 * 1024;

QString resourceOrPath(const QString &name)
{
    const QString inFolder = QVWraskUtils::pathForResource(name, QString());
    return inFolder.isNull() ? QStandardPaths::findExecutable(name) : inFolder;
}

QJsonValue optionalBool(const std::optional<bool> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// classes.dex first, then classes2.dex, classes3.dex, … by number: the order the
// platform loads them in. 0 for anything else.
int dexNumber(const QString &name)
{
    static const QRegularExpression dex(QStringLiteral("^classes([1-9][0-9]{0,5})?\\.dex$"));
    const QRegularExpressionMatch m = dex.match(name);
    if (!m.hasMatch())
        return 0;
    return m.captured(1).isEmpty() ? 1 : m.captured(1).toInt();
}

} // namespace

QVApkFacts::Tools QVApkFacts::Tools::fromCatalogue()
{
    Tools tools;
    tools.aapt = QVWraskUtils::toolPath(QVTool::Aapt);
    tools.aapt2 = resourceOrPath(QStringLiteral("aapt2"));
    tools.apksigner = resourceOrPath(QStringLiteral("apksigner"));
    const QString table = QVWraskUtils::pathForResource(QStringLiteral("android-releases"), QStringLiteral("cfg"));
    if (!table.isNull())
        tools.releases = loadReleases(table);
    return tools;
}

QHash<int, QString> QVApkFacts::loadReleases(const QString &path)
{
    QHash<int, QString> table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return table;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).section(u'#', 0, 0).trimmed();
        const qsizetype space = line.indexOf(u' ');
        bool ok = false;
        const int level = space > 0 ? line.left(space).toInt(&ok) : 0;
        if (ok && level > 0)
            table.insert(level, line.mid(space + 1).trimmed());
    }
    return table;
}

QString QVApkFacts::releaseName(const QHash<int, QString> &releases, const QString &apiLevel)
{
    bool ok = false;
    const int level = apiLevel.toInt(&ok);
    return ok ? releases.value(level, QStringLiteral("")) : QStringLiteral("");
}

bool QVApkFacts::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    fileSize = file.size();
    sha256 = QString::fromLatin1(hash.result().toHex());
    return true;
}

void QVApkFacts::readContents(QVZipArchive &apk)
{
    QList<QPair<int, DexFile>> dex;
    for (const QVZipArchive::Entry &e : apk.entries()) {
        if (const int n = dexNumber(e.name))
            dex.append({n, DexFile{e.name, e.size}});
        const QStringList parts = e.name.split(u'/');
        if (parts.size() != 3 || parts.at(0) != u"lib" || parts.at(1).isEmpty() || !parts.at(2).endsWith(u".so"))
            continue;
        if (!abis.contains(parts.at(1)))
            abis.append(parts.at(1));
        const qint64 offset = apk.dataOffset(e);
        nativeLibs.append(NativeLib{e.name, e.size, e.method == 0, offset >= 0 && offset % 16384 == 0});
    }
    std::stable_sort(dex.begin(), dex.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &d : dex)
        dexFiles.append(d.second);
    abis.sort();
    // Compressed libraries are extracted at install time, so only stored ones must sit on
    // a 16 KB boundary to be mapped straight from the APK.
    if (!nativeLibs.isEmpty())
        pageAligned16k = std::all_of(nativeLibs.cbegin(), nativeLibs.cend(),
                                     [](const NativeLib &l) { return !l.stored || l.aligned16k; });
}

struct QVApkFacts::PendingSignature
{
    QProcess *process = nullptr;
    QList<QByteArray> certificates;
    bool signedApk = false;
    bool v4File = false;
    bool haveTool = false;
    ~PendingSignature()
    {
        if (process) {
            process->kill();
            process->waitForFinished(-1);
            delete process;
        }
    }
};

std::shared_ptr<QVApkFacts::PendingSignature> QVApkFacts::startSignature(const QString &apkPath, QVZipArchive &apk,
                                                                          const Tools &tools)
{
    auto pending = std::make_shared<PendingSignature>();
    pending->certificates = QVApkCertificate::fromSigningBlock(apk);
    bool jarSigned = false;
    for (const QVZipArchive::Entry &e : apk.entries()) {
        if (!e.name.startsWith(u"META-INF/") || e.name.count(u'/') != 1)
            continue;
        const QString suffix = QFileInfo(e.name).suffix().toUpper();
        if (suffix == u"SF")
            jarSigned = true;
        if (suffix == u"RSA" || suffix == u"DSA" || suffix == u"EC")
            pending->certificates += QVApkCertificate::fromPkcs7(apk.read(e, kMaxSignatureFile));
    }
    pending->signedApk = jarSigned || !pending->certificates.isEmpty();
    pending->haveTool = !tools.apksigner.isEmpty();
    const QString idsig = apkPath + QStringLiteral(".idsig");
    pending->v4File = QFileInfo(idsig).isFile();
    if (pending->signedApk && pending->haveTool) {
        QStringList args{QStringLiteral("verify"), QStringLiteral("-v"), QStringLiteral("--print-certs")};
        if (pending->v4File)
            args << QStringLiteral("--v4-signature-file") << idsig;
        // apksigner writes its verdict on stdout and the errors that explain it on stderr.
        pending->process = QVToolRun::start(tools.apksigner, args << QStringLiteral("--in") << apkPath, true,
                                            QVToolEnvironment::forTool(QStringLiteral("apksigner")));
    }
    return pending;
}

void QVApkFacts::finishSignature(const std::shared_ptr<PendingSignature> &pending)
{
    signature = Signature();
    if (!pending->signedApk) {
        signature.checked = true;
        return;
    }
    if (pending->process) {
        const QVToolRun run = QVToolRun::finish(std::exchange(pending->process, nullptr));
        if (run.exitCode >= 0)
            signature = parseApksigner(QString::fromUtf8(run.output), run.exitCode);
    }
    signature.signedApk = true;
    if (!signature.checked)
        signature.errors << (pending->haveTool ? QStringLiteral("apksigner did not answer")
                                               : QStringLiteral("apksigner is not installed"));
    if (!pending->v4File)
        signature.v4.reset();

    // Dates (and whatever apksigner could not say) come from the certificates themselves.
    QHash<QString, QVApkCertificate> bySha;
    QStringList order;
    for (const QByteArray &der : std::as_const(pending->certificates)) {
        const QVApkCertificate c = QVApkCertificate::parse(der);
        if (c.sha256.isEmpty() || bySha.contains(c.sha256))
            continue;
        bySha.insert(c.sha256, c);
        order << c.sha256;
    }
    if (signature.signers.isEmpty()) {
        // Nothing verified: the certificates the APK carries still say who claims to have signed it.
        for (const QString &sha : std::as_const(order)) {
            const QVApkCertificate &c = bySha[sha];
            signature.signers.append(Signer{c.subject, c.sha256, c.notBefore, c.notAfter, c.keyAlgorithm, c.keySize});
        }
        return;
    }
    for (Signer &s : signature.signers) {
        const auto it = bySha.constFind(s.sha256);
        if (it == bySha.constEnd())
            continue;
        s.notBefore = it->notBefore;
        s.notAfter = it->notAfter;
        if (s.subject.isEmpty())
            s.subject = it->subject;
        if (s.keyAlgorithm.isEmpty())
            s.keyAlgorithm = it->keyAlgorithm;
        if (s.keySize == 0)
            s.keySize = it->keySize;
    }
}

QVApkFacts::Signature QVApkFacts::parseApksigner(const QString &output, int exitCode)
{
    static const QRegularExpression scheme(QStringLiteral("^Verified using v([1-4]) scheme[^:]*: (true|false)$"));
    static const QRegularExpression signer(QStringLiteral("^Signer #([0-9]+) (certificate DN|certificate SHA-256 digest|"
                                                          "key algorithm|key size \\(bits\\)): (.*)$"));
    static const QRegularExpression named(QStringLiteral("APK Signature Scheme v([2-4])|\\bv([2-4]) scheme"));
    Signature s;
    s.checked = true;
    s.verifies = exitCode == 0 && output.startsWith(u"Verifies");
    for (const QString &raw : output.split(u'\n')) {
        const QString line = raw.endsWith(u'\r') ? raw.chopped(1) : raw;
        if (const QRegularExpressionMatch m = scheme.match(line); m.hasMatch()) {
            const bool ok = m.captured(2) == u"true";
            switch (m.captured(1).toInt()) {
            case 1: s.v1 = ok; break;
            case 2: s.v2 = ok; break;
            case 3: s.v3 = ok; break;
            default: s.v4 = ok; break;
            }
        } else if (const QRegularExpressionMatch m = signer.match(line); m.hasMatch()) {
            const int index = m.captured(1).toInt();
            if (index < 1 || index > 64)
                continue;
            while (s.signers.size() < index)
                s.signers.append(Signer());
            Signer &sg = s.signers[index - 1];
            const QString field = m.captured(2);
            const QString value = m.captured(3);
            if (field == u"certificate DN")
                sg.subject = value;
            else if (field.startsWith(u"certificate SHA-256"))
                sg.sha256 = value.toLower().remove(u':');
            else if (field == u"key algorithm")
                sg.keyAlgorithm = value;
            else
                sg.keySize = value.toInt();
        } else if (line.startsWith(u"ERROR: ")) {
            const QString text = line.mid(7);
            s.errors << text;
            // The scheme an error names failed; JAR signature errors about nothing else are v1's.
            QStringList schemes;
            for (auto it = named.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                schemes << u'v' + (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
            }
            if (schemes.isEmpty() && (text.contains(u"JAR") || text.contains(u"META-INF")))
                schemes << QStringLiteral("v1");
            for (const QString &name : std::as_const(schemes))
                if (!s.failedSchemes.contains(name))
                    s.failedSchemes << name;
        }
    }
    s.failedSchemes.sort();
    return s;
}

QVApkFacts::Flags QVApkFacts::parseXmlTree(const QString &xmltree)
{
    static const QRegularExpression attribute(
        QStringLiteral("^\\s*A: (?:android:|http://schemas\\.android\\.com/apk/res/android:)"
                       "(debuggable|testOnly|extractNativeLibs|usesCleartextTraffic|allowBackup)"
                       "(?:\\(0x[0-9a-f]+\\))?=(.*)$"));
    Flags flags;
    const QStringList lines = xmltree.split(u'\n');
    qsizetype i = 0;
    while (i < lines.size() && !lines.at(i).trimmed().startsWith(u"E: application "))
        ++i;
    if (i == lines.size())
        return flags;
    flags.read = true;
    // The element's own attributes follow its line, before its first child element.
    for (++i; i < lines.size() && lines.at(i).trimmed().startsWith(u"A: "); ++i) {
        const QRegularExpressionMatch m = attribute.match(lines.at(i));
        if (!m.hasMatch())
            continue;
        const QString value = m.captured(2).trimmed();
        std::optional<bool> parsed;
        if (value == u"true" || value == u"(type 0x12)0xffffffff")
            parsed = true;
        else if (value == u"false" || value == u"(type 0x12)0x0")
            parsed = false;
        const QString name = m.captured(1);
        std::optional<bool> &slot = name == u"debuggable"        ? flags.debuggable
                                  : name == u"testOnly"          ? flags.testOnly
                                  : name == u"extractNativeLibs" ? flags.extractNativeLibs
                                  : name == u"usesCleartextTraffic" ? flags.usesCleartextTraffic
                                                                    : flags.allowBackup;
        slot = parsed;
    }
    return flags;
}

void QVApkFacts::readFlags(const QString &apkPath, const QString &tool, bool aapt2)
{
    if (tool.isEmpty())
        return;
    const QStringList args = aapt2 ? QStringList{QStringLiteral("dump"), QStringLiteral("xmltree"), QStringLiteral("--file"),
                                                 QStringLiteral("AndroidManifest.xml"), apkPath}
                                   : QStringList{QStringLiteral("dump"), QStringLiteral("xmltree"), apkPath,
                                                 QStringLiteral("AndroidManifest.xml")};
    const QVToolRun run = QVToolRun::run(tool, args);
    if (run.exitCode == 0)
        flags = parseXmlTree(QString::fromUtf8(run.output));
}

void QVApkFacts::addJson(QJsonObject &object) const
{
    object.insert(QStringLiteral("fileSize"), fileSize);
    object.insert(QStringLiteral("sha256"), sha256);

    QJsonArray signers;
    for (const Signer &s : signature.signers)
        signers.append(QJsonObject{{QStringLiteral("subject"), s.subject},
                                   {QStringLiteral("sha256"), s.sha256},
                                   {QStringLiteral("notBefore"), s.notBefore},
                                   {QStringLiteral("notAfter"), s.notAfter},
                                   {QStringLiteral("keyAlgorithm"), s.keyAlgorithm},
                                   {QStringLiteral("keySize"), s.keySize}});
    object.insert(QStringLiteral("signature"),
                  QJsonObject{{QStringLiteral("signed"), signature.signedApk},
                              {QStringLiteral("verifies"), signature.verifies},
                              {QStringLiteral("v1"), signature.v1},
                              {QStringLiteral("v2"), signature.v2},
                              {QStringLiteral("v3"), signature.v3},
                              {QStringLiteral("v4"), optionalBool(signature.v4)},
                              {QStringLiteral("failed"), QJsonArray::fromStringList(signature.failedSchemes)},
                              {QStringLiteral("errors"), QJsonArray::fromStringList(signature.errors)},
                              {QStringLiteral("signers"), signers}});

    QJsonArray dex;
    for (const DexFile &d : dexFiles)
        dex.append(QJsonObject{{QStringLiteral("name"), d.name}, {QStringLiteral("size"), qint64(d.size)}});
    QJsonArray libs;
    for (const NativeLib &l : nativeLibs)
        libs.append(QJsonObject{{QStringLiteral("path"), l.path},
                                {QStringLiteral("size"), qint64(l.size)},
                                {QStringLiteral("stored"), l.stored},
                                {QStringLiteral("aligned16k"), l.aligned16k}});
    object.insert(QStringLiteral("dexFiles"), dex);
    object.insert(QStringLiteral("abis"), QJsonArray::fromStringList(abis));
    object.insert(QStringLiteral("nativeLibs"), libs);
    object.insert(QStringLiteral("pageAligned16k"), optionalBool(pageAligned16k));
    if (!contentsError.isEmpty())
        object.insert(QStringLiteral("contentsError"), contentsError);

    object.insert(QStringLiteral("flags"),
                  QJsonObject{{QStringLiteral("debuggable"), optionalBool(flags.debuggable)},
                              {QStringLiteral("testOnly"), optionalBool(flags.testOnly)},
                              {QStringLiteral("extractNativeLibs"), optionalBool(flags.extractNativeLibs)},
                              {QStringLiteral("usesCleartextTraffic"), optionalBool(flags.usesCleartextTraffic)},
                              {QStringLiteral("allowBackup"), optionalBool(flags.allowBackup)}});
}

QProcess *QVToolRun::start(const QString &program, const QStringList &arguments, bool withErrors,
                           const QVRunEnvironment &environment)
{
    auto *process = new QProcess;
    if (!environment.variables.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &v : environment.variables)
            env.insert(QString::fromLocal8Bit(v.first), QString::fromLocal8Bit(v.second));
        process->setProcessEnvironment(env);
    }
    if (!environment.hiddenErrorLines.isEmpty())
        process->setProperty(kHiddenLines, QVariant::fromValue(environment.hiddenErrorLines));
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    // Unless asked for, what a tool says on stderr is dropped so the pipe never fills.
    if (withErrors)
        process->setProcessChannelMode(QProcess::MergedChannels);
    else
        process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    return process;
}

QVToolRun QVToolRun::finish(QProcess *process)
{
    std::unique_ptr<QProcess> owner(process);
    QVToolRun result;
    if (!process->waitForStarted(-1) && process->state() == QProcess::NotRunning)
        return result;
    if (!process->waitForFinished(kToolTimeoutMs)) {
        process->kill();
        process->waitForFinished(-1);
        return result;
    }
    result.output = process->readAllStandardOutput();
    if (const QVariant hidden = process->property(kHiddenLines); hidden.isValid()) {
        QVLineFilter filter(hidden.value<QByteArrayList>());
        result.output = filter.filter(result.output) + filter.finish();
    }
    if (process->exitStatus() == QProcess::NormalExit)
        result.exitCode = process->exitCode();
    return result;
}

QVToolRun QVToolRun::run(const QString &program, const QStringList &arguments)
{
    return finish(start(program, arguments));
}
