/*
 * Builds signing keys, produces the words and standard input that apksigner gets for them, and
 * probes an APK's archive tail for a signing block. A QVSigningKey is either the default test key,
 * whose key and certificate paths come from the tool registry, or a keystore alias whose passwords
 * sit in shared QVSecret buffers. apksignerKeyArguments() and apksignerInput() must agree: each
 * password named "stdin" in the arguments is one line of the input. QVApkArchive::probe() reads
 * only the archive's last bytes.
 */
#include "catalogue/signing_key.h"

#include "catalogue/command.h"
#include "catalogue/wrask_utils.h"
#include "text/shell_word.h"

#include <QFile>
#include <QtEndian>

// A default-constructed key is already of kind TestKey.
QVSigningKey QVSigningKey::testKey()
{
    return QVSigningKey();
}

QVSigningKey QVSigningKey::keystore(const QString &path, const QString &alias)
{
    QVSigningKey key;
    key.m_kind = Kind::Keystore;
    key.m_keystorePath = path;
    key.m_alias = alias;
    return key;
}

QString QVSigningKey::testKeyPath()
{
    return QVWraskUtils::toolPath(QVTool::TestKey);
}

QString QVSigningKey::testCertificatePath()
{
    return QVWraskUtils::toolPath(QVTool::TestKeyCert);
}

void QVSigningKey::setPasswords(QVSecret storePassword, QVSecret keyPassword)
{
    // An empty key password becomes null, so apksignerKeyArguments() then adds no --key-pass.
    setPasswords(std::make_shared<const QVSecret>(std::move(storePassword)),
                 keyPassword.isEmpty() ? nullptr : std::make_shared<const QVSecret>(std::move(keyPassword)));
}

void QVSigningKey::setPasswords(std::shared_ptr<const QVSecret> storePassword,
                                std::shared_ptr<const QVSecret> keyPassword)
{
    // Forgetting first means that a call without a key password leaves none set, instead of
    // keeping one from an earlier call.
    forgetPasswords();
    m_storePassword = std::move(storePassword);
    if (keyPassword && !keyPassword->isEmpty())
        m_keyPassword = std::move(keyPassword);
}

void QVSigningKey::forgetPasswords()
{
    m_storePassword.reset();
    m_keyPassword.reset();
}

QString QVSigningKey::description() const
{
    if (m_kind == Kind::TestKey)
        return QStringLiteral("the test key");
    return QStringLiteral("key \"%1\" of the keystore %2").arg(m_alias, m_keystorePath);
}

QString QVSigningKey::apksignerKeyArguments() const
{
    if (m_kind == Kind::TestKey) {
        return QStringLiteral("--key ") + QVShellWord::quote(testKeyPath()) + QStringLiteral(" --cert ")
            + QVShellWord::quote(testCertificatePath());
    }
    QString words = QStringLiteral("--ks ") + QVShellWord::quote(m_keystorePath)
        + QStringLiteral(" --ks-key-alias ") + QVShellWord::quote(m_alias)
        + QStringLiteral(" --ks-pass stdin");
    if (m_keyPassword)
        words += QStringLiteral(" --key-pass stdin");
    return words;
}

std::shared_ptr<const QVSecret> QVSigningKey::apksignerInput() const
{
    // The test key is given as files on the command line and needs no input; a keystore without a
    // store password gets none either.
    if (m_kind == Kind::TestKey || !m_storePassword)
        return nullptr;
    // The store password comes first, ended by a newline, and a separate key password follows as a
    // second line, matching the order of --ks-pass and then --key-pass in apksignerKeyArguments().
    QVSecret input = m_storePassword->joined("\n");
    if (m_keyPassword) {
        QVSecret both = input.joined(m_keyPassword->view());
        input = both.joined("\n");
    }
    return std::make_shared<const QVSecret>(std::move(input));
}

QVApkArchive::Kind QVApkArchive::probe(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Kind::NotZip;
    const qint64 size = file.size();
    // End-of-central-directory record: 22 bytes plus a comment of up to 65535.
    constexpr qint64 kEocdSize = 22;
    // Fewer than 22 bytes cannot hold an end-of-central-directory record.
    if (size < kEocdSize)
        return Kind::NotZip;
    // Only the last 22 + 65535 bytes can hold the record: a 10 MB file reads its final 65557
    // bytes, while a 100-byte file is read whole.
    const qint64 tailSize = std::min<qint64>(size, kEocdSize + 0xFFFF);
    if (!file.seek(size - tailSize))
        return Kind::NotZip;
    const QByteArray tail = file.read(tailSize);
    qsizetype eocd = -1;
    // Scans backwards from the last place a 22-byte record fits. A signature match counts only
    // when the comment length at offset 20 makes the record end exactly at the end of the file, so
    // comment bytes that happen to look like a signature are passed over; with no comment, the
    // record starts at tail.size() - 22.
    for (qsizetype i = tail.size() - kEocdSize; i >= 0; --i) {
        if (tail.at(i) == 'P' && tail.at(i + 1) == 'K' && tail.at(i + 2) == '\x05' && tail.at(i + 3) == '\x06') {
            const quint16 commentLength = qFromLittleEndian<quint16>(tail.constData() + i + 20);
            if (i + kEocdSize + commentLength == tail.size()) {
                eocd = i;
                break;
            }
        }
    }
    if (eocd < 0)
        return Kind::NotZip;
    // Offset 16 of the record holds where the central directory starts, counted from the start of
    // the file.
    const quint32 centralDirectory = qFromLittleEndian<quint32>(tail.constData() + eocd + 16);
    // The signing block ends right before the central directory with its magic.
    static const QByteArray magic("APK Sig Block 42");
    // An offset too small to leave room for the 16-byte magic and the 8 bytes before it, or one
    // beyond the file, means a plain ZIP.
    if (centralDirectory < quint32(magic.size()) + 8 || centralDirectory > quint64(size))
        return Kind::Zip;
    if (!file.seek(qint64(centralDirectory) - magic.size()))
        return Kind::Zip;
    // The magic must fill exactly the 16 bytes just before the central directory.
    return file.read(magic.size()) == magic ? Kind::ZipWithSigningBlock : Kind::Zip;
}
