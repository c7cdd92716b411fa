/*
 * Builds and runs the tool console tab, where every path edit and function or apktool choice goes
 * through m_session and is followed by updateRunState, which enables Run only while the session
 * reports no blockers. runTaskWithCmd checks those blockers again, asks before replacing a target,
 * keeps the full command under the shorter echoed one for the log's menu, and starts the run.
 * trackRun times each run in m_runs and starts a one-second ticker that rewrites the status line.
 * taskFinished drops the run, lets the session judge the output, and feeds the diagnosis panel.
 * Once no run and no Finish chain remain, it stops the ticker and writes the final status through
 * showStatus, the only writer of the status line.
 */
#include "console/view_controller.h"

#include "ui_view_controller.h"

#include "catalogue/app_config.h"
#include "catalogue/catalogue_setup.h"
#include "catalogue/command.h"
#include "catalogue/file_utils.h"
#include "catalogue/finish_apk.h"
#include "catalogue/radio_func.h"
#include "catalogue/wrask_utils.h"
#include "console/log_view.h"
#include "console/device_strip.h"
#include "console/diagnosis_panel.h"
#include "process/date_utils.h"
#include "process/log_area.h"
#include "process/task_utils.h"
#include "ui/app_settings.h"
#include "ui/drop_highlight.h"
#include "ui/file_ui_utils.h"
#include "ui/flow_grid_layout.h"
#include "ui/scroll_width.h"
#include "ui/wrap_layout.h"

#include <QFileInfo>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

namespace {

// Property under which a button keeps the tooltip the form gave it, stored once, so later marks
// are added to that text rather than to an already marked tip.
const char baseToolTipProperty[] = "baseToolTip";

// Set only through setReplaceQuestionForTesting; while it is empty, confirmReplacingTarget asks
// with a message box.
ViewController::ReplaceQuestion s_replaceQuestion;

// The colour a failure is written in: a clear red that reads on light and dark palettes.
QColor failureColour()
{
    return QColor(0xc6, 0x28, 0x28);
}

// Milliseconds as seconds with one decimal: 12345 gives "12.3".
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

} // namespace

ViewController::ViewController(QWidget *parent) : QWidget(parent), ui(new Ui::ViewController)
{
    ui->setupUi(this);
    // The functions wrap onto more rows in a narrow window instead of running out of sight.
    QVFlowGridLayout::replaceGrid(ui->functionGrid);
    // Cleared so nothing reaches the replaced grid through ui afterwards.
    ui->functionGrid = nullptr;
    // Kept because initApktoolMenu later inserts its menu button into this row.
    m_optionRow = QVWrapLayout::replaceRow(ui->optionLayout, {ui->permissionCheck});
    ui->optionLayout = nullptr;
    m_crackTabView = ui->crackTabView;
    // Looked up by identifier; null when no button bears the catalogue's default, and
    // restoreChoices falls back to these.
    m_defaultFunc = choiceWithIdentifier(ui->funcGroup, QVCatalogueSetup::defaultFunction());
    m_defaultApktool = choiceWithIdentifier(ui->apktoolGroup, QVCatalogueSetup::defaultApktool());
    m_defaultPermission = ui->permissionCheck;
    m_sourceField = ui->sourceField;
    m_targetField = ui->targetField;

    // Built in code and parented to the log container, then added to its layout.
    m_cmdLogArea = new QVLogView(ui->logContainer);
    m_cmdLogArea->setObjectName(QStringLiteral("cmdLogArea"));
    ui->logLayout->addWidget(m_cmdLogArea);
    // Reading order ends in the log, which is created here rather than in the form.
    setTabOrder(ui->exportButton, m_cmdLogArea);
    // The first callback passes a dropped file through unchanged; the second opens the path as the
    // source, as choosing one does.
    m_dropHighlight = new QVDropHighlight(
        this, [](const QString &file) { return file; }, [this](const QString &path) { openSource(path); });

    // The catalogue has been set up by now (QVCatalogueSetup::run at start-up); the log
    // sink is the console's own.
    QVTaskUtils::setLogArea(m_cmdLogArea);
    // Under the status line, above the log.
    m_diagnoses = new QVDiagnosisPanel(m_cmdLogArea, ui->consoleContent);
    // The log shows a command without the resource folder; the menu copies what ran.
    m_cmdLogArea->setLineActions([this](QMenu *menu, const QString &line) {
        // Keys are trimmed echoed lines, so the trimmed log line finds its command; a line that
        // was not a recorded command gets no extra action.
        const auto ran = m_ranCommands.constFind(line.trimmed());
        if (ran == m_ranCommands.constEnd())
            return;
        menu->addSeparator();
        QAction *copy = menu->addAction(tr("Copy Full Command"));
        copy->setObjectName(QStringLiteral("copyCommandAction"));
        // The full command is captured by value when the menu is built.
        connect(copy, &QAction::triggered, this, [full = *ran] { QGuiApplication::clipboard()->setText(full); });
    });
    // Inserted at the log container's index, which puts the panel just above the log.
    ui->contentLayout->insertWidget(ui->contentLayout->indexOf(ui->logContainer), m_diagnoses);
    // The order matters: initApktoolMenu uses m_optionRow and connects to m_diagnoses, so both
    // must exist first.
    initView();
    initFinish();
    initApktoolMenu();
    initDevices();
    // The window is never narrower than the narrowest the controls can wrap to.
    QVScrollWidth::followContent(ui->consoleScroll);
}

ViewController::~ViewController()
{
    // The widgets themselves are children of this and go with it; only the ui struct is deleted
    // here.
    delete ui;
}

QButtonGroup *ViewController::functionChoices() const
{
    return ui->funcGroup;
}

QButtonGroup *ViewController::apktoolChoices() const
{
    return ui->apktoolGroup;
}

// The "identifier" property wins over the object name; a null choice gives an empty string.
QString ViewController::identifier(const QObject *choice)
{
    if (!choice)
        return QString();
    const QVariant id = choice->property("identifier");
    return id.isValid() ? id.toString() : choice->objectName();
}

QAbstractButton *ViewController::choiceWithIdentifier(QButtonGroup *group, const QString &id)
{
    const QList<QAbstractButton *> choices = group->buttons();
    for (QAbstractButton *choice : choices) {
        // An empty id never matches, so it yields null even when some button's identifier is
        // empty.
        if (!id.isEmpty() && identifier(choice) == id)
            return choice;
    }
    return nullptr;
}

void ViewController::initView()
{
    // textEdited, not textChanged: only the user's edits derive anything, texts the
    // console sets itself do not.
    connect(m_sourceField, &QLineEdit::textEdited, this, &ViewController::sourceFieldEndEdit);
    connect(m_targetField, &QLineEdit::textEdited, this, &ViewController::targetFieldEndEdit);

    // Restored before the click handlers below are connected; setChecked does not emit
    // buttonClicked, so restoring stores nothing.
    restoreChoices();

    // Only the user's own choices are remembered.
    connect(ui->funcGroup, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *choice) {
        QVAppSettings::setFunction(identifier(choice));
        funcSwitch(choice);
    });
    connect(ui->apktoolGroup, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *choice) {
        QVAppSettings::setApktool(identifier(choice));
        apktoolSwitch(choice);
    });
    // toggled applies every change to the config, restored ones included; clicked, which only a
    // click fires, stores the setting.
    connect(m_defaultPermission, &QCheckBox::toggled, this, &ViewController::permissionSwitch);
    connect(m_defaultPermission, &QCheckBox::clicked, this,
            [](bool on) { QVAppSettings::setPermissionSwitch(on); });
    // Return in the source runs, as Return in the inspector's path scans.
    connect(m_sourceField, &QLineEdit::returnPressed, this, &ViewController::runTaskWithCmd);
    // Its own arrow says it all: the style's menu mark beside it would make two.
    ui->recentButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    // The menu is refilled each time it opens, so sources deleted since the last opening drop out.
    auto *recentMenu = new QMenu(ui->recentButton);
    recentMenu->setObjectName(QStringLiteral("recentMenu"));
    ui->recentButton->setMenu(recentMenu);
    connect(recentMenu, &QMenu::aboutToShow, this, &ViewController::fillRecentMenu);
    connect(ui->chooseButton, &QPushButton::clicked, this, &ViewController::selectFile);
    connect(ui->showButton, &QPushButton::clicked, this, &ViewController::openFolder);
    connect(ui->swapButton, &QPushButton::clicked, this, &ViewController::swapPath);
    connect(ui->runButton, &QPushButton::clicked, this, &ViewController::runTaskWithCmd);
    connect(ui->stopButton, &QPushButton::clicked, this, &ViewController::stopTask);
    connect(ui->clearButton, &QPushButton::clicked, this, &ViewController::clearLog);
    connect(ui->exportButton, &QPushButton::clicked, this, &ViewController::exportLog);

    // taskFinished ignores ids it does not track, so runs started elsewhere pass through.
    connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, this, &ViewController::taskFinished);
    // One second, matching the whole seconds tickStatus shows.
    m_statusTicker.setInterval(1000);
    connect(&m_statusTicker, &QTimer::timeout, this, &ViewController::tickStatus);

    installShortcuts();
    updateToolMarks();
    updateRunState();
}

void ViewController::restoreChoices()
{
    // The remembered choices where they still name a choice; a first start (or a
    // damaged store) takes the defaults.
    const auto remembered = [](QButtonGroup *group, const QString &id, QAbstractButton *fallback) {
        QAbstractButton *choice = choiceWithIdentifier(group, id);
        return choice ? choice : fallback;
    };
    QAbstractButton *func = remembered(ui->funcGroup, QVAppSettings::function(), m_defaultFunc);
    QAbstractButton *apktool = remembered(ui->apktoolGroup, QVAppSettings::apktool(), m_defaultApktool);

    func->setChecked(true);
    // The switches run from the event loop, after the constructor and its later init calls have
    // returned.
    QTimer::singleShot(0, this, [this, func] { funcSwitch(func); });
    apktool->setChecked(true);
    QTimer::singleShot(0, this, [this, apktool] { apktoolSwitch(apktool); });
    // The stored setting when there is one, otherwise the catalogue's default.
    m_defaultPermission->setChecked(
        QVAppSettings::permissionSwitch().value_or(QVCatalogueSetup::defaultPermissionSwitch()));
    // Called by hand because toggled is not connected yet at this point.
    permissionSwitch();
}

void ViewController::installShortcuts()
{
    // Window-wide, but Qt only fires them while this tab is the one shown.
    const auto bind = [this](QKeyCombination keys, void (ViewController::*slot)()) {
        connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, this, slot);
    };
    bind(Qt::CTRL | Qt::Key_O, &ViewController::selectFile);
    // runTaskWithCmd returns a run id, so it cannot fit bind's void slot type and is wrapped
    // instead.
    const auto run = [this] { runTaskWithCmd(); };
    for (QKeyCombination keys : {Qt::CTRL | Qt::Key_R, Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, this, run);
    bind(Qt::CTRL | Qt::Key_Period, &ViewController::stopTask);
    bind(Qt::CTRL | Qt::Key_L, &ViewController::clearLog);
    bind(Qt::CTRL | Qt::Key_K, &ViewController::clearLog);
    bind(Qt::CTRL | Qt::Key_S, &ViewController::exportLog);
}

void ViewController::updateToolMarks()
{
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    const QList<QAbstractButton *> choices = ui->funcGroup->buttons();
    for (QAbstractButton *choice : choices) {
        // Stored on the first pass only, so each pass starts again from the designed tooltip.
        if (!choice->property(baseToolTipProperty).isValid())
            choice->setProperty(baseToolTipProperty, choice->toolTip());
        const QString base = choice->property(baseToolTipProperty).toString();
        // A choice with missing tool files gets a warning icon and a tooltip naming each file,
        // plus any note for it; otherwise the icon and tooltip are reset.
        const QStringList missing = QVWraskUtils::missingToolFiles(identifier(choice));
        if (missing.isEmpty()) {
            choice->setIcon(QIcon());
            choice->setToolTip(base);
        } else {
            choice->setIcon(warning);
            QString tip = base + QStringLiteral("\n\nMissing from the resource folder: ") + missing.join(QStringLiteral(", "));
            for (const QString &file : missing) {
                // A null note means there is nothing more to say about that file.
                if (const QString note = QVWraskUtils::missingFileNote(file); !note.isNull())
                    tip += QStringLiteral("\n") + note;
            }
            choice->setToolTip(tip);
        }
    }
    // Said where the apktool choice is made: both may run the same apktool.
    const QString same = QVConsoleSession::apktoolChoiceNote();
    for (QAbstractButton *choice : ui->apktoolGroup->buttons()) {
        if (!choice->property(baseToolTipProperty).isValid())
            choice->setProperty(baseToolTipProperty, choice->toolTip());
        const QString base = choice->property(baseToolTipProperty).toString();
        // A null note leaves the base tooltip; an empty base shows the note alone; otherwise the
        // note follows a blank line.
        choice->setToolTip(same.isNull() ? base : base.isEmpty() ? same : base + QStringLiteral("\n\n") + same);
    }
}

void ViewController::sourceFieldEndEdit()
{
    reloadFuncBySourcePath();
}

void ViewController::targetFieldEndEdit()
{
    // The typed target is taken as it stands and is not derived from the source.
    m_session.setTargetPath(m_targetField->text());
    updateRunState();
}

void ViewController::reloadFuncBySourcePath()
{
    // The session derives the target from the new source and returns it; setText emits no
    // textEdited, so targetFieldEndEdit does not run in turn.
    m_targetField->setText(m_session.setSourcePath(m_sourceField->text()));
    clearStaleStatus();
    updateRunState();
}

void ViewController::clearStaleStatus()
{
    // Cleared only while a warning or failure shows and nothing runs, so "Running…" and a quiet
    // "Finished" stay.
    if (m_statusLook != StatusLook::Quiet && m_runs.isEmpty() && !finishRunning())
        showStatus(QString());
}

void ViewController::selectFile()
{
    // With no current function, the dialog offers no particular type.
    const QVTypeList inType = radioFunc() ? radioFunc()->funcInType() : QVTypeList();
    const QString path = QVFileUiUtils::openPathWithChooseType(QVFileUtils::fileTypeWithFileExts(inType), inType,
                                                             QStringLiteral("source"), m_sourceField->text());
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    openSource(path);
}

void ViewController::openSource(const QString &path)
{
    m_sourceField->setText(path);
    reloadFuncBySourcePath();
    // Recorded whether the path was chosen, dropped or picked from the recent menu.
    QVAppSettings::addRecentSource(path);
}

void ViewController::fillRecentMenu()
{
    QMenu *menu = ui->recentButton->menu();
    menu->clear();
    const QStringList recent = QVAppSettings::recentSources();
    for (const QString &path : recent) {
        // A source that has gone since is not offered.
        if (!QFileInfo::exists(path))
            continue;
        QAction *action = menu->addAction(path);
        connect(action, &QAction::triggered, this, [this, path] { openSource(path); });
    }
    // Empty after the loop means no remembered source still exists, so only a disabled line is
    // shown and no clear action.
    if (menu->isEmpty()) {
        menu->addAction(tr("No recent sources"))->setEnabled(false);
        return;
    }
    menu->addSeparator();
    QAction *clear = menu->addAction(tr("Clear Recent Sources"));
    clear->setObjectName(QStringLiteral("clearRecentAction"));
    // Only the stored list is cleared; the menu is rebuilt the next time it opens.
    connect(clear, &QAction::triggered, this, [] { QVAppSettings::clearRecentSources(); });
}

void ViewController::openFolder()
{
    // The guard makes a problem reported after the console has gone do nothing.
    QVFileUiUtils::openFinderWithPath(m_targetField->text(), [console = QPointer<ViewController>(this)](const QString &problem) {
        if (console)
            console->showStatus(problem, StatusLook::Warning);
    });
}

void ViewController::funcSwitch(QAbstractButton *sender)
{
    // The target is derived again only when switchFunction returns true.
    if (m_session.switchFunction(identifier(sender)))
        reloadFuncBySourcePath();
    // "Derived from the source" only where something is derived.
    if (!m_targetField->property("designedPlaceholder").isValid())
        m_targetField->setProperty("designedPlaceholder", m_targetField->placeholderText());
    m_targetField->setPlaceholderText(m_session.needsTarget()
                                          ? m_targetField->property("designedPlaceholder").toString()
                                          : QString());
    updateRunState();
}

void ViewController::apktoolSwitch(QAbstractButton *sender)
{
    // A static call, not tied to m_session.
    QVConsoleSession::switchApktool(identifier(sender));
    // Decode and build may now need another tool file.
    updateToolMarks();
    updateRunState();
}

void ViewController::swapPath()
{
    // Each path passes through swappedPathText before the two fields exchange it.
    const QString source = QVConsoleSession::swappedPathText(m_sourceField->text());
    const QString target = QVConsoleSession::swappedPathText(m_targetField->text());
    m_sourceField->setText(target);
    m_targetField->setText(source);
    // What the user sees is what the next run uses.
    m_session.setPaths(target, source);
    clearStaleStatus();
    updateRunState();
}

void ViewController::permissionSwitch()
{
    // Runs on every toggle, the restored state included.
    QVAppConfig::setPermissionSwitch(m_defaultPermission->isChecked());
}

void ViewController::updateRunState()
{
    QPushButton *run = ui->runButton;
    if (!run->property(baseToolTipProperty).isValid())
        run->setProperty(baseToolTipProperty, run->toolTip());
    const QString base = run->property(baseToolTipProperty).toString();
    // With two blockers, Run is disabled and its tooltip adds "Not ready to run:" followed by each
    // blocker on its own line.
    const QStringList blockers = m_session.runBlockers();
    run->setEnabled(blockers.isEmpty());
    run->setToolTip(blockers.isEmpty() ? base
                                       : base + tr("\n\nNot ready to run:\n") + blockers.join(QLatin1Char('\n')));
}

bool ViewController::confirmReplacingTarget()
{
    const QString target = m_session.qvCmd() ? m_session.qvCmd()->outPath() : QString();
    // No question when the function writes no target, the target is empty, or the user chose not
    // to be asked again.
    if (!m_session.needsTarget() || target.isEmpty() || m_replaceWithoutAsking)
        return true;
    const QString details = m_session.targetLoss();
    // A null loss description means nothing would be lost, so the run goes ahead.
    if (details.isNull())
        return true;
    // cleanPath drops a trailing slash, so "out/app/" is named "app" and is asked about as a
    // folder if it is one.
    const QFileInfo info(QDir::cleanPath(target));
    const QString question = info.isDir() ? tr("Replace the folder “%1”?").arg(info.fileName())
                                          : tr("Replace “%1”?").arg(info.fileName());

    ReplaceAnswer answer;
    if (s_replaceQuestion) {
        answer = s_replaceQuestion(question, details);
    } else {
        QMessageBox box(QMessageBox::Warning, tr("Replace?"), question, QMessageBox::NoButton, this);
        box.setInformativeText(details);
        QPushButton *replace = box.addButton(tr("Replace"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        // Cancel is the default, so Return never replaces.
        box.setDefaultButton(QMessageBox::Cancel);
        auto *remember = new QCheckBox(tr("Replace without asking until APK Desk quits"));
        box.setCheckBox(remember);
        box.exec();
        // Escape or closing the box leaves clickedButton other than Replace, which answers no.
        answer = {box.clickedButton() == replace, remember->isChecked()};
    }
    // A ticked box counts only together with Replace; ticking it and cancelling remembers nothing.
    if (answer.replace && answer.remember)
        m_replaceWithoutAsking = true;
    return answer.replace;
}

void ViewController::setReplaceQuestionForTesting(ReplaceQuestion question)
{
    s_replaceQuestion = std::move(question);
}

quint64 ViewController::runTaskWithCmd()
{
    const QStringList blockers = m_session.runBlockers();
    if (!blockers.isEmpty()) {
        // Only the first blocker goes in the status; the Run tooltip lists them all.
        showStatus(tr("Cannot run: %1").arg(blockers.constFirst()), StatusLook::Warning);
        // A missing tool file or an undecodable name is also said in the log, once per try.
        if (const QString refusal = m_session.runRefusal(); !refusal.isNull())
            QVTaskUtils::printToolLog(refusal + QLatin1Char('\n'));
        return 0;
    }
    // Asked only after the blockers pass, so no question comes before a refusal.
    if (!confirmReplacingTarget()) {
        showStatus(tr("Not run: the target was kept."));
        return 0;
    }
    if (m_session.qvCmd())
        QVAppSettings::addRecentSource(m_session.qvCmd()->inPath());
    // A new run is followed from its start, wherever an earlier line was shown.
    m_cmdLogArea->scrollToEnd();
    // Finish APK runs as its own chain and reports through finishChainEnded, hence 0.
    if (radioFunc() && radioFunc()->funcName() == u"func11") {
        runFinish();
        return 0;
    }
    // Past 1000 entries the whole map is emptied, and older log lines lose their copy action.
    if (m_ranCommands.size() > 1000)
        m_ranCommands.clear();
    // Keyed by the trimmed echoed line that the log's menu looks up.
    m_ranCommands.insert(m_session.echoedCommandLine().trimmed(), m_session.commandLine());
    QString refusal;
    const quint64 runId = m_session.startRun(&refusal);
    // 0 means the session did not start a run; any reason it gave goes to the log.
    if (!runId) {
        if (!refusal.isNull())
            QVTaskUtils::printToolLog(refusal + QLatin1Char('\n'));
        return 0;
    }
    // The tool name lets the diagnosis panel tell which tool the run used.
    trackRun(runId, qvCmd() ? qvCmd()->toolName() : QString());
    return runId;
}

void ViewController::trackRun(quint64 runId, const QString &tool)
{
    m_diagnoses->runStarted(runId, tool);
    // Each run gets its own clock; m_lastRun picks whose time the status shows.
    QElapsedTimer clock;
    clock.start();
    m_runs.insert(runId, clock);
    m_lastRun = runId;
    ui->stopButton->setEnabled(true);
    m_statusTicker.start();
    // Ticked at once so "Running… 0 s" appears without waiting a second.
    tickStatus();
}

void ViewController::stopTask()
{
    if (m_finish)
        m_finish->stop();
    if (m_deviceStrip)
        m_deviceStrip->stop();
    // keys() returns a copy, so the loop does not walk m_runs itself; each run then ends through
    // taskFinished.
    const QList<quint64> runs = m_runs.keys();
    for (quint64 runId : runs)
        QVTaskUtils::stopTask(runId);
}

void ViewController::clearLog()
{
    m_cmdLogArea->clear();
}

void ViewController::exportLog()
{
    const QString name = QStringLiteral("Log-") + QVDateUtils::getCurrentTimeForFileName();
    // The export dialog is given the source field's text along with the "Log-" name stamped with
    // the current time.
    const QString path = QVFileUiUtils::savePathWithChooseType(true, name, QStringList{QStringLiteral("txt")},
                                                             QStringLiteral("export"), m_sourceField->text());
    if (path.isEmpty())
        return;
    // The text as it stands once the dialog has closed.
    if (QVFileUtils::writeTextToFileWithFilePath(path, m_cmdLogArea->text()))
        return;
    // Not modal-blocking: the console keeps streaming while the message is up.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Export failed"),
                                tr("The log could not be written to\n%1").arg(path),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("exportFailedMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void ViewController::taskFinished(quint64 runId, int exitStatus, bool stopped)
{
    const auto it = m_runs.constFind(runId);
    if (it == m_runs.constEnd())
        return;
    // Read before the entry is erased.
    const qint64 elapsed = it->elapsed();
    m_runs.erase(it);
    // An APK rewritten from one that verified and no longer does fails the run, whatever the
    // tool said: the line goes to the run's own log, where the diagnoses look.
    const QString unverified = QVConsoleSession::finishRun(runId, exitStatus, stopped);
    if (!unverified.isNull()) {
        if (QVLogArea *log = QVTaskUtils::logArea())
            log->appendPieces({QVLogPiece{unverified, runId}});
        // Forced to 1 so the diagnoses and the status both treat the run as failed.
        exitStatus = 1;
    }
    m_diagnoses->runFinished(runId, exitStatus, stopped);
    // While other runs or a Finish chain remain, the ticker keeps going and the final status waits
    // for the last one.
    if (!m_runs.isEmpty() || finishRunning()) {
        tickStatus();
        return;
    }
    m_statusTicker.stop();
    ui->stopButton->setEnabled(false);
    // The final status is about the last run to end: stopped first, then unverified, then a
    // non-zero exit, else finished.
    if (stopped)
        showStatus(tr("Stopped after %1 s").arg(seconds(elapsed)), StatusLook::Failure);
    else if (!unverified.isNull())
        showStatus(tr("Failed: the output does not verify, although its input did"), StatusLook::Failure);
    else if (exitStatus != 0)
        showStatus(tr("Failed (exit %1) after %2 s").arg(exitStatus).arg(seconds(elapsed)), StatusLook::Failure);
    else
        showStatus(tr("Finished (exit %1) in %2 s").arg(exitStatus).arg(seconds(elapsed)));
    // A run may have made the file a next run needs.
    updateRunState();
}

void ViewController::tickStatus()
{
    // A Finish chain counts as one run beside the tracked ones.
    const qsizetype count = m_runs.size() + (finishRunning() ? 1 : 0);
    if (count == 0)
        return;
    const auto latest = m_runs.constFind(m_lastRun);
    // The latest run's time, or else the Finish chain's, or else 0.
    const qint64 elapsed = latest != m_runs.constEnd() ? latest->elapsed()
        : finishRunning()                              ? m_finishClock.elapsed()
                                                       : 0;
    // Whole seconds: 2500 ms shows "Running… 2 s", with " (2 runs)" added when two are running.
    QString status = tr("Running… %1 s").arg(elapsed / 1000);
    if (count > 1)
        status += tr(" (%1 runs)").arg(count);
    showStatus(status);
}

void ViewController::showStatus(const QString &status, StatusLook look)
{
    // The palette and icon change only with the look; Quiet hides the icon, and the others show
    // one sized to the line's font height.
    if (look != m_statusLook) {
        m_statusLook = look;
        QPalette palette = ui->statusLine->palette();
        palette.setColor(QPalette::WindowText, look == StatusLook::Failure
                                                   ? failureColour()
                                                   : this->palette().color(QPalette::WindowText));
        ui->statusLine->setPalette(palette);
        if (look == StatusLook::Quiet) {
            ui->statusIcon->clear();
            ui->statusIcon->hide();
        } else {
            const int side = ui->statusLine->fontMetrics().height();
            const QIcon icon = style()->standardIcon(look == StatusLook::Failure ? QStyle::SP_MessageBoxCritical
                                                                                 : QStyle::SP_MessageBoxWarning);
            ui->statusIcon->setPixmap(icon.pixmap(side, side));
            ui->statusIcon->show();
        }
    }
    // Unchanged text emits nothing, so statusChanged fires only when the shown text changes.
    if (ui->statusLine->text() == status)
        return;
    ui->statusLine->setText(status);
    emit statusChanged(status);
}

void ViewController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Files may have come or gone while the user was elsewhere.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        updateRunState();
}

