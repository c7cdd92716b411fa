// The menu beside the apktool choice: which aapt builds resources, code-only decoding, and a
// newer framework.
#include "console/view_controller.h"

#include "ui_view_controller.h"

#include "catalogue/apktool_framework.h"
#include "catalogue/app_config.h"
#include "catalogue/command.h"
#include "catalogue/wrask_utils.h"
#include "console/diagnosis_panel.h"
#include "process/task_utils.h"
#include "ui/app_settings.h"
#include "ui/file_ui_utils.h"
#include "ui/wrap_layout.h"

#include <QActionGroup>
#include <QMenu>
#include <QToolButton>

// The two aapt actions share an exclusive QActionGroup and sit in m_aaptActions at version minus
// one: aapt at 0, aapt2 at 1.
void ViewController::initApktoolMenu()
{
    m_apktoolMenuButton = new QToolButton(ui->optionBox);
    m_apktoolMenuButton->setObjectName(QStringLiteral("apktoolMenuButton"));
    m_apktoolMenuButton->setText(tr("aapt, framework"));
    m_apktoolMenuButton->setToolTip(
        tr("Which aapt builds resources, whether Decode APK decodes the code only, and the Android framework apktool uses"));
    m_apktoolMenuButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_apktoolMenuButton);
    menu->setObjectName(QStringLiteral("apktoolMenu"));
    auto *group = new QActionGroup(menu);
    // The table's order is the menu's order, with aapt2 first.
    const struct
    {
        int version;
        const char *name;
        const char *text;
    } choices[] = {
        {2, "aapt2Action", QT_TR_NOOP("Build resources with aapt2 (current apps)")},
        {1, "aapt1Action", QT_TR_NOOP("Build resources with aapt (old projects)")},
    };
    for (const auto &choice : choices) {
        // QT_TR_NOOP only marks the texts; tr translates them here.
        QAction *action = menu->addAction(tr(choice.text));
        action->setObjectName(QLatin1StringView(choice.name));
        action->setCheckable(true);
        group->addAction(action);
        m_aaptActions[choice.version - 1] = action;
        // Triggering applies the version; storing it is a separate connection below.
        connect(action, &QAction::triggered, this, [this, version = choice.version] { setAaptVersion(version); });
    }
    menu->addSeparator();
    // Faster when only smali is edited; an APK without a resource table of its own is decoded
    // so anyway. Not remembered: it is a choice for the task at hand.
    QAction *codeOnly = menu->addAction(tr("Decode the code only (resources kept as they are)"));
    codeOnly->setObjectName(QStringLiteral("codeOnlyAction"));
    codeOnly->setCheckable(true);
    // Starts from the config, and every toggle writes it back.
    codeOnly->setChecked(QVAppConfig::isCodeOnlyDecode());
    codeOnly->setToolTip(tr("Decode APK runs apktool with -r: smali code only, the resources stay as the APK has them"));
    connect(codeOnly, &QAction::toggled, this, [](bool on) { QVAppConfig::setCodeOnlyDecode(on); });
    menu->addSeparator();
    QAction *install = menu->addAction(tr("Install framework…"));
    install->setObjectName(QStringLiteral("installFrameworkAction"));
    install->setToolTip(tr("Install a framework-res.apk of a newer Android or of a device for decoding and building"));
    connect(install, &QAction::triggered, this, [this] {
        // An empty path means the chooser was cancelled.
        const QString apk = QVFileUiUtils::openPathWithChooseType(1, QVTypeList(QStringList{QStringLiteral("apk")}));
        if (!apk.isEmpty())
            installFramework(apk);
    });
    // A disabled line whose text is filled each time the menu opens.
    QAction *current = menu->addAction(QString());
    current->setObjectName(QStringLiteral("frameworkInfoAction"));
    current->setEnabled(false);
    // Which framework is installed can change outside APK Desk: read when the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [current] {
        const QString file = QVApktoolFramework::file();
        const auto level = QVApktoolFramework::level(file);
        // No file gives "No framework installed"; Debian's framework shows its API level alone;
        // any other shows the level and the file.
        current->setText(file.isNull() ? tr("No framework installed")
                         : QVApktoolFramework::isDebians(file)
                             ? tr("Framework: Debian's, API %1").arg(level.apiLevel)
                             : tr("Framework: API %1, %2").arg(level.apiLevel, file));
    });
    m_apktoolMenuButton->setMenu(menu);
    // Placed in the option row beside the shaka apktool choice, and the tab order follows it
    // there.
    m_optionRow->insertWidget(ui->shakaApktoolChoice, m_apktoolMenuButton, true);
    setTabOrder(ui->shakaApktoolChoice, m_apktoolMenuButton);

    // The stored version or the config's default; a stored value other than 1 or 2 is ignored by
    // setAaptVersion.
    setAaptVersion(QVAppSettings::aapt().value_or(QVAppConfig::defaultAaptVersion));
    // A version the diagnosis panel asks for is applied, stored and announced with a prompt to
    // build again.
    connect(m_diagnoses, &QVDiagnosisPanel::aaptRequested, this, [this](int version) {
        setAaptVersion(version);
        QVAppSettings::setAapt(version);
        showStatus(tr("Builds now use %1: run Build APK again.").arg(QVAppConfig::aaptName(version)));
    });
    // Remembered only when the user chose it.
    for (int version : {1, 2})
        connect(m_aaptActions[version - 1], &QAction::triggered, this, [version] { QVAppSettings::setAapt(version); });
}

void ViewController::setAaptVersion(int version)
{
    // Also keeps version minus one inside m_aaptActions.
    if (version != 1 && version != 2)
        return;
    QVAppConfig::setAaptVersion(version);
    m_aaptActions[version - 1]->setChecked(true);
}

quint64 ViewController::installFramework(const QString &frameworkApk)
{
    // The current command's tool when it is one of the apktools, otherwise the checked apktool
    // choice.
    const QString apktool = qvCmd() && QVConsoleSession::apktools().contains(qvCmd()->toolName())
        ? qvCmd()->toolName()
        : identifier(ui->apktoolGroup->checkedButton());
    // The install needs the tool files that "func1" needs.
    const QStringList missing = QVWraskUtils::missingToolFiles(QStringLiteral("func1"));
    if (!missing.isEmpty()) {
        showStatus(tr("Cannot install the framework: %1 is missing").arg(missing.join(QStringLiteral(", "))),
                   StatusLook::Warning);
        return 0;
    }
    const QString line = QVApktoolFramework::installCommandLine(apktool, frameworkApk);
    // As every echoed command: the resource folder left out of the tool's own path only.
    const QString prefix = QVWraskUtils::toolCommandWithToolName(apktool);
    // Only the prefix loses the resource folder: with a folder "R/" and a prefix "R/apktool", the
    // shown line starts "apktool" and the rest is unchanged.
    const QString shown = QString(prefix).replace(QVWraskUtils::resourceFolder(), QString())
        + line.mid(prefix.size());
    const quint64 runId = QVTaskUtils::runFramed(line, QVWraskUtils::logFrame(), shown);
    // Tracked only when it started; otherwise 0 is returned untracked.
    if (runId)
        trackRun(runId, apktool);
    return runId;
}
