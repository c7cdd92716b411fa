// The console's Finish APK: the signing key panel, the chain and what the status line says.
#include "console/view_controller.h"

#include "ui_view_controller.h"

#include "catalogue/command.h"
#include "catalogue/finish_apk.h"
#include "console/diagnosis_panel.h"
#include "console/signing_key_panel.h"

#include <algorithm>

// Adds the signing key panel to the choice layout and wires it up. Its result of making a new key
// goes to the status line, and the chain it starts for that goes to diagnoseChain. initDevices
// reads this panel's tab stops, so this setup has to run first.
void ViewController::initFinish()
{
    m_signingKeyPanel = new QVSigningKeyPanel(ui->crackTabView);
    m_signingKeyPanel->setObjectName(QStringLiteral("signingKeyPanel"));
    ui->choiceLayout->addWidget(m_signingKeyPanel);
    connect(m_signingKeyPanel, &QVSigningKeyPanel::newKeyEnded, this, [this](bool ok, const QString &message) {
        showStatus(message, ok ? StatusLook::Quiet : StatusLook::Failure);
    });
    connect(m_signingKeyPanel, &QVSigningKeyPanel::newKeyStarted, this, &ViewController::diagnoseChain);
    // A signing run that failed on a password: the dialog says so when it asks again.
    connect(m_diagnoses, &QVDiagnosisPanel::runDiagnosed, this, [this](quint64 runId) {
        // startFinish resets m_finishSignRun to 0, and it only gets a run id once the Sign step
        // starts. A diagnosis of run 0, or of any other run, therefore leaves the password dialog
        // alone.
        if (runId == 0 || runId != m_finishSignRun)
            return;
        const QList<QVDiagnosisHit> hits = m_diagnoses->hits();
        // Only the keystore and key password diagnoses count as a refusal. m_finishKey still holds
        // the keystore path and alias, so the dialog can name the key it asks about again.
        const bool refused = std::any_of(hits.cbegin(), hits.cend(), [](const QVDiagnosisHit &hit) {
            return hit.diagnosis.id == u"keystore-password" || hit.diagnosis.id == u"key-password";
        });
        if (refused)
            m_signingKeyPanel->passwordRefused(m_finishKey.keystorePath(), m_finishKey.alias());
    });
}

void ViewController::diagnoseChain(QVToolChain *chain)
{
    // Every step's start and end reach the diagnosis panel under the step's run id. Steps that
    // report run id 0 are passed over.
    connect(chain, &QVToolChain::stepStarted, this, [this](quint64 runId, const QString &tool) {
        if (runId)
            m_diagnoses->runStarted(runId, tool);
    });
    connect(chain, &QVToolChain::stepFinished, this,
            [this](quint64 runId, const QString &, int exitStatus, bool stopped) {
                if (runId)
                    m_diagnoses->runFinished(runId, exitStatus, stopped);
            });
}

QList<quint64> ViewController::runningTasks() const
{
    // Gathers every run Stop has to reach: the console's own runs, the Finish chain's current step
    // and the device runs. A Finish chain between steps reports run 0 and adds nothing.
    QList<quint64> runs = m_runs.keys();
    if (m_finish && m_finish->currentRun())
        runs << m_finish->currentRun();
    runs << m_deviceRuns.values();
    return runs;
}

void ViewController::runFinish()
{
    // Only one Finish chain can run at a time.
    if (finishRunning()) {
        showStatus(tr("Finish APK is still running"));
        return;
    }
    // The paths as they stand at the click; the password dialog may take a while.
    const QString source = qvCmd()->inPath();
    const QString target = qvCmd()->outPath();
    m_signingKeyPanel->requestKey([this, source, target](const QVSigningKey &key) {
        // Checked again because the key dialog stays open while other clicks can start a Finish
        // first.
        if (!finishRunning())
            startFinish(source, target, key);
    });
}

void ViewController::startFinish(const QString &source, const QString &target, const QVSigningKey &key)
{
    m_finish = new QVFinishApk(source, target, key, this);
    m_finish->setPageSize(m_signingKeyPanel->pageSize());
    m_finishKey = key;
    // Only the keystore path and alias are kept, for a later password-refused dialog. The
    // passwords are not held after the chain starts.
    m_finishKey.forgetPasswords();
    // Cleared so that a diagnosis of an earlier chain's signing run cannot match this one.
    m_finishSignRun = 0;
    connect(m_finish, &QVToolChain::finished, this, &ViewController::onFinishEnded);
    diagnoseChain(m_finish);
    // Records the Sign step's run id when it starts, which is what initFinish's runDiagnosed
    // handler compares against.
    connect(m_finish, &QVToolChain::stepStarted, this, [this](quint64 runId, const QString &) {
        if (m_finish && runId && m_finish->currentStepKind() == QVFinishApk::Sign)
            m_finishSignRun = runId;
    });
    m_finishClock.start();
    ui->stopButton->setEnabled(true);
    m_statusTicker.start();
    tickStatus();
    m_finish->start();
}

void ViewController::onFinishEnded(bool ok)
{
    // A second finished signal, or one that comes after m_finish was cleared, does nothing.
    QVFinishApk *chain = m_finish;
    if (!chain)
        return;
    m_finish = nullptr;
    chain->deleteLater();
    // Whole tenths of a second: 12345 ms is shown as "12.3".
    const QString elapsed = QString::number(double(m_finishClock.elapsed()) / 1000.0, 'f', 1);
    // A refused password must be typed again, not tried again.
    if (!ok && chain->failedStepKind() == QVFinishApk::Sign)
        m_signingKeyPanel->forgetPasswords();
    // While console runs in m_runs remain, the ticker and Stop stay active for them.
    if (m_runs.isEmpty()) {
        m_statusTicker.stop();
        ui->stopButton->setEnabled(false);
    }
    if (ok)
        showStatus(tr("Finished and verified: %1 written in %2 s").arg(chain->target(), elapsed));
    else if (chain->stopped())
        showStatus(tr("Stopped after %1 s; nothing written").arg(elapsed), StatusLook::Failure);
    else
        showStatus(tr("Failed: %1; nothing written").arg(chain->failure()), StatusLook::Failure);
    emit finishChainEnded(ok);
}
