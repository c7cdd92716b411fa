#pragma once

#include "catalogue/signing_key.h"
#include "process/tool_chain.h"

#include <QTemporaryDir>

#include <memory>

// "Finish APK": align in-process (stored members on 4 bytes, stored native libraries on
// the page size), sign with the chosen key (apksigner sign), verify (apksigner verify -v
// --print-certs). The work happens in a temporary folder;
// the target is written only once the signed APK has verified, so a failure leaves
// neither a target nor a half-written file behind and never replaces an older target.
class QVFinishApk : public QVToolChain
{
    Q_OBJECT
public:
    // The steps, as currentStepKind() and failedStepKind() name them.
    enum StepKind { Align, Sign, Verify };

    QVFinishApk(const QString &source, const QString &target, const QVSigningKey &key,
                QObject *parent = nullptr);

    // 16384 (the default) or 4096: where stored native libraries start.
    void setPageSize(quint32 pageSize) { m_pageSize = pageSize; }
    quint32 pageSize() const { return m_pageSize; }
    // How the log and the panel name a page size: "16 KB".
    static QString pageSizeText(quint32 pageSize);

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
    quint32 m_pageSize = 16384;
};

// "New key…": a keystore with one key pair, made by keytool. The password reaches keytool
// on its standard input. keytool writes into a private folder (mode 0700) of its own in
// the target's folder, under a umask that leaves the file to its owner from its first
// byte; the keystore is then linked into place only if nothing is there yet, so a key is
// never replaced or lost, not even by a second run racing for the same path. A run
// removes only what it made itself.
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
        // Copies of the request share its one buffer, wiped when the last lets go.
        std::shared_ptr<const QVSecret> password;
    };
    explicit QVNewKeystore(const Request &request, QObject *parent = nullptr);
    ~QVNewKeystore() override;

    void start();
    // Why the request cannot work, or a null text; start() makes these checks too.
    static QString check(const Request &request);
    static QString checkPassword(QByteArrayView password);

private:
    void removeWork();

    Request m_request;
    QString m_workDir; // the private folder, while it exists
};
