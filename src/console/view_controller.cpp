#include "console/view_controller.h"

#include "ui_view_controller.h"

#include "catalogue/app_config.h"
#include "catalogue/command.h"
#include "catalogue/file_utils.h"
#include "catalogue/radio_func.h"
#include "catalogue/wrask_utils.h"
#include "console/log_view.h"
#include "diagnosis/diagnosis_panel.h"
#include "process/date_utils.h"
#include "process/task_utils.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QShortcut>
#include <QStyle>

namespace {

const char baseToolTipProperty[] = "baseToolTip";

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

} // namespace

ViewController::ViewController(QWidget *parent) : QWidget(parent), ui(new Ui::ViewController)
{
    ui->setupUi(this);
    m_crackTabView = ui->crackTabView;
    m_defaultFunc = ui->funcDecode;
    m_defaultApktool = ui->shakaApktoolChoice;
    m_defaultPermission = ui->permissionCheck;
    m_sourceField = ui->sourceField;
    m_targetField = ui->targetField;

    m_cmdLogArea = new QVLogView(ui->logContainer);
    m_cmdLogArea->setObjectName(QStringLiteral("cmdLogArea"));
    ui->logLayout->addWidget(m_cmdLogArea);

    initTool();
    // Under the status line, above the log; the knowledge base is found once the tool
    // paths are known.
    m_diagnoses = new QVDiagnosisPanel(m_cmdLogArea, ui->consoleContent);
    ui->contentLayout->insertWidget(ui->contentLayout->indexOf(ui->logContainer), m_diagnoses);
    initView();
}

ViewController::~ViewController()
{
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

QString ViewController::identifier(const QObject *choice)
{
    if (!choice)
        return QString();
    const QVariant id = choice->property("identifier");
    return id.isValid() ? id.toString() : choice->objectName();
}

void ViewController::initTool()
{
    // Tool paths before the function table: the templates carry some of those paths.
    QVWraskUtils::initToolPath();
    QVTaskUtils::setLogArea(m_cmdLogArea);
    QVWraskUtils::initFunc();
}

void ViewController::initView()
{
    // textEdited, not textChanged: only the user's edits derive anything, texts the
    // console sets itself do not.
    connect(m_sourceField, &QLineEdit::textEdited, this, &ViewController::sourceFieldEndEdit);
    connect(m_targetField, &QLineEdit::textEdited, this, &ViewController::targetFieldEndEdit);

    m_defaultFunc->setChecked(true);
    QTimer::singleShot(0, this, [this] { funcSwitch(m_defaultFunc); });
    m_defaultApktool->setChecked(true);
    QTimer::singleShot(0, this, [this] { apktoolSwitch(m_defaultApktool); });
    m_defaultPermission->setChecked(true);
    permissionSwitch();

    connect(ui->funcGroup, &QButtonGroup::buttonClicked, this, &ViewController::funcSwitch);
    connect(ui->apktoolGroup, &QButtonGroup::buttonClicked, this, &ViewController::apktoolSwitch);
    connect(m_defaultPermission, &QCheckBox::toggled, this, &ViewController::permissionSwitch);
    connect(ui->chooseButton, &QPushButton::clicked, this, &ViewController::selectFile);
    connect(ui->showButton, &QPushButton::clicked, this, &ViewController::openFolder);
    connect(ui->swapButton, &QPushButton::clicked, this, &ViewController::swapPath);
    connect(ui->runButton, &QPushButton::clicked, this, &ViewController::runTaskWithCmd);
    connect(ui->stopButton, &QPushButton::clicked, this, &ViewController::stopTask);
    connect(ui->clearButton, &QPushButton::clicked, this, &ViewController::clearLog);
    connect(ui->exportButton, &QPushButton::clicked, this, &ViewController::exportLog);

    connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, this, &ViewController::taskFinished);
    m_statusTicker.setInterval(1000);
    connect(&m_statusTicker, &QTimer::timeout, this, &ViewController::tickStatus);

    installShortcuts();
    updateToolMarks();
}

void ViewController::installShortcuts()
{
    // Window-wide, but Qt only fires them while this tab is the one shown.
    const auto bind = [this](QKeyCombination keys, void (ViewController::*slot)()) {
        connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, this, slot);
    };
    bind(Qt::CTRL | Qt::Key_O, &ViewController::selectFile);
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
        if (!choice->property(baseToolTipProperty).isValid())
            choice->setProperty(baseToolTipProperty, choice->toolTip());
        const QString base = choice->property(baseToolTipProperty).toString();
        const QStringList missing = QVWraskUtils::missingToolFiles(identifier(choice));
        if (missing.isEmpty()) {
            choice->setIcon(QIcon());
            choice->setToolTip(base);
        } else {
            choice->setIcon(warning);
            choice->setToolTip(base + QStringLiteral("\n\nMissing from the resource folder: ")
                               + missing.join(QStringLiteral(", ")));
        }
    }
}

void ViewController::sourceFieldEndEdit()
{
    reloadFuncBySourcePath();
}

void ViewController::targetFieldEndEdit()
{
    m_session.setTargetPath(m_targetField->text());
}

void ViewController::reloadFuncBySourcePath()
{
    m_targetField->setText(m_session.setSourcePath(m_sourceField->text()));
}

void ViewController::selectFile()
{
    const QVTypeList inType = radioFunc() ? radioFunc()->funcInType() : QVTypeList();
    const QString path =
        QVFileUtils::openPathWithChooseType(QVFileUtils::fileTypeWithFileExts(inType), inType);
    if (path.isEmpty())
        return;
    openSource(path);
}

void ViewController::openSource(const QString &path)
{
    m_sourceField->setText(path);
    reloadFuncBySourcePath();
}

void ViewController::openFolder()
{
    QVFileUtils::openFinderWithPath(m_targetField->text());
}

void ViewController::funcSwitch(QAbstractButton *sender)
{
    if (m_session.switchFunction(identifier(sender)))
        reloadFuncBySourcePath();
}

void ViewController::apktoolSwitch(QAbstractButton *sender)
{
    QVConsoleSession::switchApktool(identifier(sender));
    // Decode and build may now need another tool file.
    updateToolMarks();
}

void ViewController::swapPath()
{
    const QString source = QVConsoleSession::swappedPathText(m_sourceField->text());
    const QString target = QVConsoleSession::swappedPathText(m_targetField->text());
    m_sourceField->setText(target);
    m_targetField->setText(source);
    // What the user sees is what the next run uses.
    m_session.setPaths(target, source);
}

void ViewController::permissionSwitch()
{
    QVAppConfig::setPermissionSwitch(m_defaultPermission->isChecked());
}

quint64 ViewController::runTaskWithCmd()
{
    const QString commandLine = m_session.commandLine();
    if (commandLine.isNull())
        return 0;
    const QString marker = QVWraskUtils::splitStartTag();
    QVTaskUtils::printToolLog(marker);
    QVTaskUtils::printToolLog(QVConsoleSession::echoedCommandLine(commandLine));
    QVTaskUtils::printToolLog(marker);
    const quint64 runId = QVTaskUtils::runTaskWithScript(commandLine);
    m_diagnoses->runStarted(runId, qvCmd() ? qvCmd()->toolName() : QString());
    QElapsedTimer clock;
    clock.start();
    m_runs.insert(runId, clock);
    m_lastRun = runId;
    ui->stopButton->setEnabled(true);
    m_statusTicker.start();
    tickStatus();
    return runId;
}

void ViewController::stopTask()
{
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
    const QString path =
        QVFileUtils::savePathWithChooseType(true, name, QStringList{QStringLiteral("txt")});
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
    const qint64 elapsed = it->elapsed();
    m_runs.erase(it);
    m_diagnoses->runFinished(runId, exitStatus, stopped);
    if (!m_runs.isEmpty()) {
        tickStatus();
        return;
    }
    m_statusTicker.stop();
    ui->stopButton->setEnabled(false);
    showStatus(stopped ? tr("Stopped after %1 s").arg(seconds(elapsed))
                       : tr("Finished (exit %1) in %2 s").arg(exitStatus).arg(seconds(elapsed)));
}

void ViewController::tickStatus()
{
    if (m_runs.isEmpty())
        return;
    const auto latest = m_runs.constFind(m_lastRun);
    const qint64 elapsed = latest != m_runs.constEnd() ? latest->elapsed() : 0;
    QString status = tr("Running… %1 s").arg(elapsed / 1000);
    if (m_runs.size() > 1)
        status += tr(" (%1 runs)").arg(m_runs.size());
    showStatus(status);
}

void ViewController::showStatus(const QString &status)
{
    if (ui->statusLine->text() == status)
        return;
    ui->statusLine->setText(status);
    emit statusChanged(status);
}

QString ViewController::droppedPath(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1)
        return QString();
    const QUrl url = mime->urls().constFirst();
    if (!url.isLocalFile())
        return QString();
    return url.toLocalFile();
}

void ViewController::dragEnterEvent(QDragEnterEvent *event)
{
    if (!droppedPath(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void ViewController::dropEvent(QDropEvent *event)
{
    const QString path = droppedPath(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    openSource(path);
}
