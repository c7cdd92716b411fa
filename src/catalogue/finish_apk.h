#pragma once

#include "catalogue/signing_key.h"
#include "process/tool_chain.h"

#include <QTemporaryDir>

#include <memory>

// "Finish APK": align (zipalign -f -p 4), sign with the chosen key (apksigner sign),
// verify (apksigner verify -v --print-certs). The work happens in a temporary folder;
// the target is written only once the signed APK has verified, so a failure leaves
// neither a target nor a half-written file behind and never replaces an older target.
class QVFinishApk : public QVToolChain
{
    Q_OBJECT
public:
    QVFinishApk(const QString &source, const QString &target, const QVSigningKey &key,
                QObject *parent = nullptr);

    // Checks what can be checked before any tool runs, then starts the chain.
    void start();

    QString source() const { return m_source; }
    QString target() const { return m_target; }

private:
    QString refusal() const;
    QString writeTarget();

    QString m_source;
    QString m_target;
    QVSigningKey m_key;
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_signed;
};

// "New key…": a keystore with one key pair, made by keytool. The password reaches keytool
// on its standard input; a keystore that already exists is never touched, and one left
// by a failed run is removed.
class QVNewKeystore : public QVToolChain
{
    Q_OBJECT
public:
    struct Request
    {
        QString keystorePath;
        QString alias;
        QString distinguishedName; // e.g. "CN=Jane Doe, O=Example, C=DE"
        int validityYears = 25;
        QByteArray password;
    };
    explicit QVNewKeystore(const Request &request, QObject *parent = nullptr);
    ~QVNewKeystore() override;

    void start();
    // Why the request cannot work, or a null text; start() makes these checks too.
    static QString check(const Request &request);
    static QString checkPassword(const QByteArray &password);

private:
    Request m_request;
};
