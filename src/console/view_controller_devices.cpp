// The console's device strip: where it sits, what it acts on, and how its runs share the
// console's log, Stop, status line and explanations.
#include "console/view_controller.h"

#include "ui_view_controller.h"

#include "console/device_strip.h"
#include "console/diagnosis_panel.h"
#include "console/signing_key_panel.h"
#include "device/device_actions.h"
#include "process/task_utils.h"

#include <QFileInfo>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

void ViewController::initDevices()
{
    m_deviceStrip = new QVDeviceStrip(ui->crackTabView);
    ui->choiceLayout->addWidget(m_deviceStrip);
    // Tab reads them where they sit: the signing key, then the device, after the choices
    // and before the paths.
    QWidget *previous = ui->permissionCheck;
    const QList<QWidget *> stops = m_signingKeyPanel->tabStops()
        + QList<QWidget *>{m_deviceStrip->deviceChoice(), m_deviceStrip->installButton(),
                           m_deviceStrip->launchButton(), m_deviceStrip->uninstallButton(),
                           m_deviceStrip->logcatButton(), m_deviceStrip->pullButton()};
    for (QWidget *w : stops) {
        setTabOrder(previous, w);
        previous = w;
    }
    setTabOrder(previous, m_sourceField);
    // The target once it exists (the APK just built or finished), else the source.
    m_deviceStrip->setCurrentApk([this] {
        const QString target = m_targetField->text();
        const QString source = m_sourceField->text();
        if (QVDeviceInstall::isInstallable(target) && QFileInfo(target).isFile())
            return target;
        if (QVDeviceInstall::isInstallable(source))
            return source;
        return QVDeviceInstall::isInstallable(target) ? target : QString();
    });
    connect(m_sourceField, &QLineEdit::textChanged, m_deviceStrip, &QVDeviceStrip::refreshActions);
    connect(m_targetField, &QLineEdit::textChanged, m_deviceStrip, &QVDeviceStrip::refreshActions);
    connect(m_deviceStrip, &QVDeviceStrip::runStarted, this, [this](quint64 runId) {
        m_deviceRuns.insert(runId);
        m_diagnoses->runStarted(runId, QStringLiteral("adb"));
        ui->stopButton->setEnabled(true);
    });
    connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, this, [this](quint64 runId, int exitStatus, bool stopped) {
        if (m_deviceRuns.remove(runId))
            m_diagnoses->runFinished(runId, exitStatus, stopped);
        // A run may have written the APK the strip acts on.
        m_deviceStrip->refreshActions();
    });
    connect(m_deviceStrip, &QVDeviceStrip::actionEnded, this, [this](bool ok) {
        if (m_runs.isEmpty() && !finishRunning() && m_deviceRuns.isEmpty())
            ui->stopButton->setEnabled(false);
        showStatus(ok ? tr("Device: done") : tr("Device: failed or stopped (see the log)"),
                   ok ? StatusLook::Quiet : StatusLook::Failure);
    });
    connect(m_deviceStrip, &QVDeviceStrip::pulled, this, [this](const QString &path) { openSource(path); });
}
