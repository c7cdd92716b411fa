#pragma once

#include "catalogue/finish_apk.h"
#include "catalogue/signing_key.h"

#include <QDialog>
#include <QGroupBox>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <functional>

namespace Ui {
class SigningKeyPanel;
}

class QLineEdit;
class QCheckBox;
class QSpinBox;
class QLabel;

// Asks for a keystore's passwords. Its fields are cleared as soon as they are read.
class QVPasswordDialog : public QDialog
{
    Q_OBJECT
public:
    // refused: the password given before for this key was refused, which the dialog says.
    QVPasswordDialog(const QString &keystore, const QString &alias, bool refused, QWidget *parent = nullptr);
    // Moves the typed passwords into the key and empties the fields.
    void takePasswords(QVSigningKey &key);

private:
    QLineEdit *m_storePassword;
    QCheckBox *m_ownKeyPassword;
    QLineEdit *m_keyPassword;
};

// The fields of a new keystore: file, alias, validity, name and password.
class QVNewKeyDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QVNewKeyDialog(QWidget *parent = nullptr);
    // The request as typed; the password leaves the fields, which are emptied.
    QVNewKeystore::Request takeRequest();
    // RFC 2253 text of the name fields, each value escaped.
    QString distinguishedName() const;
    // Closes only when the fields make a request that can work; else says why.
    void accept() override;

private:
    QVNewKeystore::Request typed() const;

    QLineEdit *m_keystore;
    QLineEdit *m_alias;
    QSpinBox *m_years;
    QList<QPair<QString, QLineEdit *>> m_names;
    QLineEdit *m_password;
    QLineEdit *m_confirm;
    QLabel *m_problem;
};

// The console's "Signing key" choice for Finish APK. Keystore passwords are asked for
// once per keystore and alias and kept in memory until the application ends; they are
// never written to settings or disk.
class QVSigningKeyPanel : public QGroupBox
{
    Q_OBJECT
public:
    explicit QVSigningKeyPanel(QWidget *parent = nullptr);
    ~QVSigningKeyPanel() override;

    // The chosen key without passwords.
    QVSigningKey chosenKey() const;
    // Its controls in reading order, for the window's tab order.
    QList<QWidget *> tabStops() const;
    // Hands the chosen key, with its passwords, to ready(): at once when none are needed or
    // they are known, else once the password dialog has been accepted (not at all when it
    // is cancelled). The dialog is window-modal and shown without blocking.
    void requestKey(std::function<void(const QVSigningKey &)> ready);
    // After a signing step failed: the passwords of the chosen key are asked for again.
    void forgetPasswords();
    // The tool refused a password of this key: it is forgotten, and the dialog that asks
    // for it again says that the one before was refused.
    void passwordRefused(const QString &keystore, const QString &alias);

    void chooseKeystore(const QString &path, const QString &alias);
    // Where Finish APK puts stored native libraries: 16384 or 4096.
    quint32 pageSize() const;

signals:
    // Test seam: a password or new-key dialog has just opened.
    void dialogOpened(QDialog *dialog);
    // New key… has started its chain (whose steps a diagnosis panel may follow).
    void newKeyStarted(QVToolChain *chain);
    // A keystore made with "New key…" was written (ok) or not; the reason when not.
    void newKeyEnded(bool ok, const QString &message);

private:
    void updateEnabled();
    void pickKeystore();
    void newKey();
    QString cacheKey() const;
    static QString cacheKey(const QString &keystore, const QString &alias);
    void remember() const;

    Ui::SigningKeyPanel *ui;
    QHash<QString, QVSigningKey> m_known;
    QSet<QString> m_refused;
    QPointer<QVNewKeystore> m_newKeystore;
};
