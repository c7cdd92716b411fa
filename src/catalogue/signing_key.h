#pragma once

#include <QByteArray>
#include <QString>

#include "process/secret.h"

#include <memory>

// The key an APK is signed with: the provisioned test key, or an alias in a keystore
// (JKS or PKCS#12) with its passwords. Passwords live in memory only and reach the
// signing tool on its standard input, never on a command line, in a file or the log.
class QVSigningKey
{
public:
    enum class Kind { TestKey, Keystore };

    QVSigningKey() = default;
    static QVSigningKey testKey();
    static QVSigningKey keystore(const QString &path, const QString &alias);

    // The test key pair: one place decides where it lies. Null texts when missing.
    static QString testKeyPath();
    static QString testCertificatePath();

    Kind kind() const { return m_kind; }
    QString keystorePath() const { return m_keystorePath; }
    QString alias() const { return m_alias; }
    bool needsPassword() const { return m_kind == Kind::Keystore; }
    bool hasPassword() const { return m_storePassword && !m_storePassword->isEmpty(); }
    // An empty key password means: the same as the keystore's. Copies of the key share
    // each password's one buffer, which is wiped when the last of them forgets it.
    void setPasswords(QVSecret storePassword, QVSecret keyPassword = QVSecret());
    void setPasswords(std::shared_ptr<const QVSecret> storePassword,
                      std::shared_ptr<const QVSecret> keyPassword = nullptr);
    // Lets go of the passwords; the last holder's letting go wipes them.
    void forgetPasswords();

    bool v4() const { return m_v4; }
    void setV4(bool on) { m_v4 = on; }

    // What the log may say about the key: never a password.
    QString description() const;
    // The key's words for `apksigner sign`, shell-quoted; passwords as "stdin".
    QString apksignerKeyArguments() const;
    // What `apksigner sign` reads on its standard input: one line per password, in the
    // order the tool asks for them. Null for the test key.
    std::shared_ptr<const QVSecret> apksignerInput() const;

private:
    Kind m_kind = Kind::TestKey;
    QString m_keystorePath;
    QString m_alias;
    std::shared_ptr<const QVSecret> m_storePassword;
    std::shared_ptr<const QVSecret> m_keyPassword;
    bool m_v4 = false;
};

// Where an APK's own archive says it has been signed with scheme v2 or later.
class QVApkArchive
{
public:
    enum class Kind { NotZip, Zip, ZipWithSigningBlock };
    // Reads the end of the archive only: the end-of-central-directory record and the
    // 16-byte magic right before the central directory that ends an APK Signing Block.
    static Kind probe(const QString &path);
};
