/*
 * Builds the "Signing key" panel and its two dialogs: one asks for a keystore's passwords, the
 * other collects the fields of a new keystore. The panel restores the last session's choices from
 * settings and writes them back through remember() on every change. requestKey passes the test key
 * or an incomplete keystore choice straight on, reuses passwords cached in m_known under a
 * "path\nalias" key, or else opens a window-modal password dialog whose accept moves the typed
 * passwords into the key, caches it and calls ready. passwordRefused drops a cached entry and
 * marks it in m_refused, so the next dialog shows a red note. newKey runs a QVNewKeystore job from
 * the new-key dialog and, on success, selects and caches the new keystore.
 */
#include "console/signing_key_panel.h"

#include "ui_signing_key_panel.h"

#include "ui/app_settings.h"
#include "ui/file_ui_utils.h"
#include "ui/wrap_layout.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {

// Every password field in both dialogs comes from here, so they share echo mode and input hints;
// the object name lets a field be found by name.
QLineEdit *passwordField(QWidget *parent, const char *name)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QLatin1StringView(name));
    field->setEchoMode(QLineEdit::Password);
    // Keeps the text away from input methods and the clipboard.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    return field;
}

// Moves a field's text out as UTF-8 and empties the field. The field lets go of its text
// first, so the copy taken here is the only one left and is wiped where it lies.
QVSecret takeText(QLineEdit *field)
{
    QString text = field->text();
    field->clear();
    return QVSecret::take(text);
}

// accept() is virtual, so in QVNewKeyDialog the Ok button reaches its overriding accept() and its
// checks rather than closing at once.
QDialogButtonBox *okCancel(QDialog *dialog, const QString &okText)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(okText);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// RFC 2253: these characters are escaped anywhere, a leading '#' or space and a trailing
// space too, so a name field never adds another attribute.
QString dnValue(const QString &value)
{
    QString escaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (QStringView(u",+\"\\<>;=").contains(c) || (i == 0 && (c == u'#' || c == u' '))
            || (i == value.size() - 1 && c == u' '))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

} // namespace

QVPasswordDialog::QVPasswordDialog(const QString &keystore, const QString &alias, bool refused, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("signingPasswordDialog"));
    setWindowTitle(tr("Keystore password"));
    auto *form = new QFormLayout(this);
    auto *what = new QLabel(tr("Finish APK signs with the key \"%1\" of\n%2").arg(alias, keystore), this);
    form->addRow(what);
    if (refused) {
        auto *again = new QLabel(tr("The password given before was refused. Type it again (and the key's own "
                                    "password, if it has one)."),
                                 this);
        again->setObjectName(QStringLiteral("passwordRefusedNote"));
        again->setWordWrap(true);
        again->setStyleSheet(QStringLiteral("color: #c62828"));
        form->addRow(again);
    }
    m_storePassword = passwordField(this, "keystorePasswordField");
    form->addRow(tr("Keystore &password:"), m_storePassword);
    m_ownKeyPassword = new QCheckBox(tr("The key has a password of its own"), this);
    m_ownKeyPassword->setObjectName(QStringLiteral("ownKeyPasswordCheck"));
    form->addRow(m_ownKeyPassword);
    m_keyPassword = passwordField(this, "keyPasswordField");
    // Starts disabled to match the unchecked box; the toggled connection below then keeps the two
    // in step.
    m_keyPassword->setEnabled(false);
    form->addRow(tr("&Key password:"), m_keyPassword);
    connect(m_ownKeyPassword, &QCheckBox::toggled, m_keyPassword, &QWidget::setEnabled);
    form->addRow(new QLabel(tr("Kept in memory until APK Desk quits; never saved."), this));
    form->addRow(okCancel(this, tr("Sign")));
}

void QVPasswordDialog::takePasswords(QVSigningKey &key)
{
    // Both fields are emptied even when the box is unchecked, so no typed text stays in the
    // dialog; an unchecked box hands the key a default QVSecret as its key password.
    QVSecret store = takeText(m_storePassword);
    QVSecret own = takeText(m_keyPassword);
    key.setPasswords(std::move(store), m_ownKeyPassword->isChecked() ? std::move(own) : QVSecret());
}

QVNewKeyDialog::QVNewKeyDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("newKeyDialog"));
    setWindowTitle(tr("New key"));
    auto *form = new QFormLayout(this);
    m_keystore = new QLineEdit(this);
    m_keystore->setObjectName(QStringLiteral("newKeystoreField"));
    m_keystore->setPlaceholderText(tr("a new file, e.g. release.p12"));
    auto *choose = new QPushButton(tr("Choose…"), this);
    connect(choose, &QPushButton::clicked, this, [this] {
        const QString path = QVFileUiUtils::savePathWithChooseType(true, QStringLiteral("release.p12"),
                                                                 QStringList{QStringLiteral("p12")});
        // A cancelled chooser gives an empty path, which leaves the typed path as it was.
        if (!path.isEmpty())
            m_keystore->setText(path);
    });
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(m_keystore);
    fileRow->addWidget(choose);
    form->addRow(tr("Keystore &file:"), fileRow);
    m_alias = new QLineEdit(QStringLiteral("release"), this);
    m_alias->setObjectName(QStringLiteral("newAliasField"));
    form->addRow(tr("&Alias:"), m_alias);
    m_years = new QSpinBox(this);
    m_years->setObjectName(QStringLiteral("validityYearsField"));
    m_years->setRange(1, 1000);
    m_years->setValue(25);
    m_years->setSuffix(tr(" years"));
    form->addRow(tr("&Valid for:"), m_years);
    // CN must stay first: accept() checks m_names.constFirst() as the required name. The order
    // here is also the order of the attributes in distinguishedName().
    const QList<QPair<QString, QString>> names{
        {QStringLiteral("CN"), tr("Your &name:")},       {QStringLiteral("OU"), tr("Organisational &unit:")},
        {QStringLiteral("O"), tr("&Organisation:")},     {QStringLiteral("L"), tr("&City or locality:")},
        {QStringLiteral("ST"), tr("&State or province:")}, {QStringLiteral("C"), tr("Country &code (2 letters):")},
    };
    for (const auto &[attribute, label] : names) {
        auto *field = new QLineEdit(this);
        // Names such as "nameCNField", one per attribute.
        field->setObjectName(QStringLiteral("name%1Field").arg(attribute));
        form->addRow(label, field);
        m_names.append({attribute, field});
    }
    m_password = passwordField(this, "newPasswordField");
    form->addRow(tr("&Password:"), m_password);
    m_confirm = passwordField(this, "confirmPasswordField");
    form->addRow(tr("&Repeat password:"), m_confirm);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("newKeyProblem"));
    m_problem->setWordWrap(true);
    form->addRow(m_problem);
    form->addRow(okCancel(this, tr("Create")));
}

QString QVNewKeyDialog::distinguishedName() const
{
    QStringList parts;
    // Empty fields are left out. Example: CN "Dev" and O "Lab, East" with the rest empty give
    // "CN=Dev, O=Lab\, East".
    for (const auto &[attribute, field] : m_names) {
        const QString value = field->text().trimmed();
        if (!value.isEmpty())
            parts << attribute + QLatin1Char('=') + dnValue(value);
    }
    return parts.join(QStringLiteral(", "));
}

QVNewKeystore::Request QVNewKeyDialog::typed() const
{
    QVNewKeystore::Request request;
    request.keystorePath = m_keystore->text().trimmed();
    request.alias = m_alias->text().trimmed();
    request.validityYears = m_years->value();
    request.distinguishedName = distinguishedName();
    return request;
}

void QVNewKeyDialog::accept()
{
    // Checks run in order: the request itself, then the name, then that the passwords match, then
    // the password's own check. The first problem found is shown in m_problem and the dialog stays
    // open; a null string means no problem.
    QString problem = QVNewKeystore::check(typed());
    if (problem.isNull() && m_names.constFirst().second->text().trimmed().isEmpty())
        problem = tr("give at least your name");
    if (problem.isNull()) {
        if (m_password->text() != m_confirm->text()) {
            problem = tr("the two passwords differ");
        } else {
            QString text = m_password->text();
            // The field keeps its text; only this converted copy is ours to wipe.
            QByteArray bytes = text.toUtf8();
            // Releases this local reference before the check; the byte array is wiped after
            // checkPassword has read it, whatever that returns.
            text = QString();
            problem = QVNewKeystore::checkPassword(bytes);
            QVSecret::wipe(bytes);
        }
    }
    if (!problem.isNull()) {
        m_problem->setText(problem);
        return;
    }
    QDialog::accept();
}

QVNewKeystore::Request QVNewKeyDialog::takeRequest()
{
    QVNewKeystore::Request request = typed();
    // A shared pointer to a const secret, so the key and the job in newKey can hold the same
    // password.
    request.password = std::make_shared<const QVSecret>(takeText(m_password));
    // Taken and dropped only to empty the confirm field.
    takeText(m_confirm);
    return request;
}

QVSigningKeyPanel::QVSigningKeyPanel(QWidget *parent) : QGroupBox(parent), ui(new Ui::SigningKeyPanel)
{
    ui->setupUi(this);
    // Wraps onto a second line in a narrow window.
    QVWrapLayout::replaceRow(ui->keyLayout, {ui->aliasLabel, ui->pageSizeChoice, ui->newKeyButton});
    // The row now lives in the wrap layout, so the pointer is nulled and nothing reaches the old
    // layout through ui.
    ui->keyLayout = nullptr;
    // The choices of the last session; never a password, which is not kept anywhere.
    const QVAppSettings::SigningChoice last = QVAppSettings::signingChoice();
    ui->keystoreField->setText(last.keystorePath);
    ui->aliasField->setText(last.alias);
    // Index 1 of keyChoice is the keystore and index 1 of pageSizeChoice is 4 KB; any other saved
    // value leaves index 0, the test key and 16 KB.
    if (last.key == u"keystore")
        ui->keyChoice->setCurrentIndex(1);
    if (last.pageSizeKb == 4)
        ui->pageSizeChoice->setCurrentIndex(1);
    // Connected only after the saved values are set, so restoring does not write them back through
    // remember(); updateEnabled() is then called once by hand for the restored choice.
    connect(ui->keyChoice, &QComboBox::currentIndexChanged, this, &QVSigningKeyPanel::updateEnabled);
    connect(ui->keyChoice, &QComboBox::currentIndexChanged, this, &QVSigningKeyPanel::remember);
    connect(ui->pageSizeChoice, &QComboBox::currentIndexChanged, this, &QVSigningKeyPanel::remember);
    connect(ui->keystoreField, &QLineEdit::textChanged, this, &QVSigningKeyPanel::remember);
    connect(ui->aliasField, &QLineEdit::textChanged, this, &QVSigningKeyPanel::remember);
    connect(ui->keystoreButton, &QPushButton::clicked, this, &QVSigningKeyPanel::pickKeystore);
    connect(ui->newKeyButton, &QPushButton::clicked, this, &QVSigningKeyPanel::newKey);
    updateEnabled();
}

QVSigningKeyPanel::~QVSigningKeyPanel()
{
    // Each cached key lets go of its passwords before the panel goes away.
    for (QVSigningKey &key : m_known)
        key.forgetPasswords();
    delete ui;
}

QList<QWidget *> QVSigningKeyPanel::tabStops() const
{
    return {ui->keyChoice,      ui->keystoreField, ui->keystoreButton, ui->aliasField,
            ui->pageSizeChoice, ui->v4Check,       ui->newKeyButton};
}

void QVSigningKeyPanel::updateEnabled()
{
    // The file, its button and the alias apply only to a keystore; with the test key they are
    // greyed out.
    const bool keystore = ui->keyChoice->currentIndex() == 1;
    for (QWidget *w : {static_cast<QWidget *>(ui->keystoreField), static_cast<QWidget *>(ui->keystoreButton),
                       static_cast<QWidget *>(ui->aliasLabel), static_cast<QWidget *>(ui->aliasField)})
        w->setEnabled(keystore);
}

void QVSigningKeyPanel::pickKeystore()
{
    // Keystores carry many extensions (.jks, .keystore, .p12, .pfx): any file will do.
    const QString path = QVFileUiUtils::openPathWithChooseType(1, QVTypeList());
    if (!path.isEmpty())
        ui->keystoreField->setText(path);
}

void QVSigningKeyPanel::chooseKeystore(const QString &path, const QString &alias)
{
    // Each change here fires the connected signals, so updateEnabled() and remember() run and the
    // saved choice ends up with the new path and alias.
    ui->keyChoice->setCurrentIndex(1);
    ui->keystoreField->setText(path);
    ui->aliasField->setText(alias);
}

void QVSigningKeyPanel::remember() const
{
    QVAppSettings::SigningChoice choice;
    // Writes the same "keystore" word the constructor reads back.
    choice.key = ui->keyChoice->currentIndex() == 1 ? QStringLiteral("keystore") : QStringLiteral("test");
    choice.keystorePath = ui->keystoreField->text().trimmed();
    choice.alias = ui->aliasField->text().trimmed();
    // 4096 / 1024 gives 4 and 16384 / 1024 gives 16; the constructor restores 4 KB only on 4.
    choice.pageSizeKb = int(pageSize() / 1024);
    QVAppSettings::setSigningChoice(choice);
}

quint32 QVSigningKeyPanel::pageSize() const
{
    return ui->pageSizeChoice->currentIndex() == 1 ? 4096 : 16384;
}

QString QVSigningKeyPanel::cacheKey(const QString &keystore, const QString &alias)
{
    // Trimmed, so " a.p12 " and "a.p12" share one entry; "/k/a.p12" with "release" gives
    // "/k/a.p12\nrelease".
    return keystore.trimmed() + QLatin1Char('\n') + alias.trimmed();
}

QString QVSigningKeyPanel::cacheKey() const
{
    return cacheKey(ui->keystoreField->text(), ui->aliasField->text());
}

QVSigningKey QVSigningKeyPanel::chosenKey() const
{
    QVSigningKey key = ui->keyChoice->currentIndex() == 1
        ? QVSigningKey::keystore(ui->keystoreField->text().trimmed(), ui->aliasField->text().trimmed())
        : QVSigningKey::testKey();
    key.setV4(ui->v4Check->isChecked());
    return key;
}

void QVSigningKeyPanel::requestKey(std::function<void(const QVSigningKey &)> ready)
{
    QVSigningKey key = chosenKey();
    // Without a file or an alias there is nothing to ask a password for: Finish says what is missing.
    if (!key.needsPassword() || key.keystorePath().isEmpty() || key.alias().isEmpty()) {
        ready(key);
        return;
    }
    if (const auto known = m_known.constFind(cacheKey()); known != m_known.constEnd()) {
        // The cached copy carries the passwords, but v4 comes from the checkbox now, since it may
        // have changed since the key was cached.
        QVSigningKey withPasswords = *known;
        withPasswords.setV4(key.v4());
        ready(withPasswords);
        return;
    }
    const QString cache = cacheKey();
    // A cache key left in m_refused makes the dialog show its red note.
    auto *dialog = new QVPasswordDialog(key.keystorePath(), key.alias(), m_refused.contains(cache), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The key is captured by value and the lambda is mutable, so takePasswords can write into this
    // copy. If the key still has no password afterwards, nothing is cached and ready is never
    // called, just as on a cancel.
    connect(dialog, &QDialog::accepted, this, [this, dialog, key, cache, ready]() mutable {
        dialog->takePasswords(key);
        if (!key.hasPassword())
            return;
        // Cleared once new passwords are accepted, so a later dialog for this key (after
        // forgetPasswords) shows no refused note.
        m_refused.remove(cache);
        m_known.insert(cache, key);
        ready(key);
    });
    dialog->open();
    emit dialogOpened(dialog);
}

void QVSigningKeyPanel::forgetPasswords()
{
    // Uses the cache key of the fields as they are now; m_refused is left as it is.
    auto it = m_known.find(cacheKey());
    if (it == m_known.end())
        return;
    it->forgetPasswords();
    m_known.erase(it);
}

void QVSigningKeyPanel::passwordRefused(const QString &keystore, const QString &alias)
{
    // Built from the arguments, not from the fields, so it matches the key the tool used even if
    // the fields have changed since.
    const QString cache = cacheKey(keystore, alias);
    m_refused.insert(cache);
    if (auto it = m_known.find(cache); it != m_known.end()) {
        it->forgetPasswords();
        m_known.erase(it);
    }
}

void QVSigningKeyPanel::newKey()
{
    // m_newKeystore is a QPointer, so it becomes null once the finished job is deleted; until then
    // another New key click is ignored.
    if (m_newKeystore)
        return;
    auto *dialog = new QVNewKeyDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        QVNewKeystore::Request request = dialog->takeRequest();
        QVSigningKey key = QVSigningKey::keystore(request.keystorePath, request.alias);
        // The key shares the password that takeRequest created.
        key.setPasswords(request.password);
        auto *job = new QVNewKeystore(request, this);
        // Drops the request's own reference once the job has been constructed.
        request.password.reset();
        m_newKeystore = job;
        connect(job, &QVToolChain::finished, this, [this, job, key](bool ok) mutable {
            job->deleteLater();
            if (ok) {
                // Must come before cacheKey(), which reads the fields, so the entry is stored
                // under the new keystore and alias.
                chooseKeystore(key.keystorePath(), key.alias());
                m_known.insert(cacheKey(), key);
                emit newKeyEnded(true, tr("New key: wrote %1").arg(key.keystorePath()));
            } else {
                emit newKeyEnded(false, tr("New key failed: %1").arg(job->failure()));
            }
            // The captured copy lets go of its passwords whichever way the job ended, after the
            // cached copy has been stored.
            key.forgetPasswords();
        });
        // Emitted before start() so listeners can connect to the chain before its first step runs.
        emit newKeyStarted(job);
        job->start();
    });
    dialog->open();
    emit dialogOpened(dialog);
}
