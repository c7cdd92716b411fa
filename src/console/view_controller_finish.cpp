// The console's Finish APK: the signing key panel, the chain and what the status line says.
#include "console/view_controller.h"

#include "ui_view_controller.h"

#include "catalogue/command.h"
#include "catalogue/finish_apk.h"
#include "console/signing_key_panel.h"

void ViewController::initFinish()
{
    m_signingKeyPanel = new QVSigningKeyPanel(ui->crackTabView);
    m_signingKeyPanel->setObjectName(QStringLiteral("signingKeyPanel"));
    ui->choiceLayout->addWidget(m_signingKeyPanel);
    connect(m_signingKeyPanel, &QVSigningKeyPanel::newKeyEnded, this,
            [this](bool, const QString &message) { showStatus(message); });
}

QList<quint64> ViewController::runningTasks() const
{
    QList<quint64> runs = m_runs.keys();
    if (m_finish && m_finish->currentRun())
        runs << m_finish->currentRun();
    runs << m_deviceRuns.values();
    return runs;
}

void ViewController::runFinish()
{
    if (finishRunning()) {
        showStatus(tr("Finish APK is still running"));
        return;
    }
    // The paths as they stand at the click; the password dialog may take a while.
    const QString source = qvCmd()->inPath();
    const QString target = qvCmd()->outPath();
    m_signingKeyPanel->requestKey([this, source, target](const QVSigningKey &key) {
        if (!finishRunning())
            startFinish(source, target, key);
    });
}

void ViewController::startFinish(const QString &source, const QString &target, const QVSigningKey &key)
{
    m_finish = new QVFinishApk(source, target, key, this);
    connect(m_finish, &QVToolChain::finished, this, &ViewController::onFinishEnded);
    m_finishClock.start();
    ui->stopButton->setEnabled(true);
    m_statusTicker.start();
    tickStatus();
    m_finish->start();
}

void ViewController::onFinishEnded(bool ok)
{
    QVFinishApk *chain = m_finish;
    if (!chain)
        return;
    m_finish = nullptr;
    chain->deleteLater();
    const QString elapsed = QString::number(double(m_finishClock.elapsed()) / 1000.0, 'f', 1);
    // A refused password must be typed again, not tried again.
    if (!ok && chain->failedStep() == u"apksigner sign")
        m_signingKeyPanel->forgetPasswords();
    if (m_runs.isEmpty()) {
        m_statusTicker.stop();
        ui->stopButton->setEnabled(false);
    }
    if (ok)
        showStatus(tr("Finished and verified: %1 written in %2 s").arg(chain->target(), elapsed));
    else if (chain->stopped())
        showStatus(tr("Stopped after %1 s; nothing written").arg(elapsed));
    else
        showStatus(tr("Failed: %1; nothing written").arg(chain->failure()));
    emit finishChainEnded(ok);
}
