#pragma once

#include "catalogue/console_session.h"
#include "catalogue/signing_key.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class ViewController;
}

class QAbstractButton;
class QAction;
class QToolButton;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QVCommand;
class QVDropHighlight;
class QVWrapLayout;
class QVDiagnosisPanel;
class QVDeviceStrip;
class QVFinishApk;
class QVLogView;
class QVRadioFunc;
class QVSigningKey;
class QVSigningKeyPanel;
class QVToolChain;

// The tool console tab. Loading it sets up the process-wide catalogue (tool paths and
// registry, the log sink's area, the function table), so it must exist before the
// inspector is used. The widgets come from view_controller.ui; the function and apktool
// choices are found through their button groups and bear their keys as "identifier".
class ViewController : public QWidget
{
    Q_OBJECT
public:
    explicit ViewController(QWidget *parent = nullptr);
    ~ViewController() override;

    QWidget *crackTabView() const { return m_crackTabView; }
    QAbstractButton *defaultFunc() const { return m_defaultFunc; }
    QAbstractButton *defaultApktool() const { return m_defaultApktool; }
    QCheckBox *defaultPermission() const { return m_defaultPermission; }
    QLineEdit *sourceField() const { return m_sourceField; }
    QLineEdit *targetField() const { return m_targetField; }
    QVLogView *cmdLogArea() const { return m_cmdLogArea; }
    std::shared_ptr<QVRadioFunc> radioFunc() const { return m_session.radioFunc(); }
    std::shared_ptr<QVCommand> qvCmd() const { return m_session.qvCmd(); }

    QButtonGroup *functionChoices() const;
    QButtonGroup *apktoolChoices() const;
    // The key or registry name a choice bears.
    static QString identifier(const QObject *choice);
    // Runs of this console that have not ended yet (a Finish APK chain's current step included).
    QList<quint64> runningTasks() const;
    QVSigningKeyPanel *signingKeyPanel() const { return m_signingKeyPanel; }
    // The menu beside the apktool choice: which aapt builds, installing a framework.
    QToolButton *apktoolMenuButton() const { return m_apktoolMenuButton; }
    QVDeviceStrip *deviceStrip() const { return m_deviceStrip; }

    // How the status line looks: quiet, a warning (a run that could not start) or a
    // failure (a run that failed or was stopped).
    enum class StatusLook { Quiet, Warning, Failure };
    StatusLook statusLook() const { return m_statusLook; }

    // The question asked before a run replaces an existing target. Test seam: the
    // application always asks with a message box.
    struct ReplaceAnswer
    {
        bool replace = false;
        // Replace without asking again until the application quits.
        bool remember = false;
    };
    using ReplaceQuestion = std::function<ReplaceAnswer(const QString &question, const QString &details)>;
    static void setReplaceQuestionForTesting(ReplaceQuestion question);

public slots:
    // Makes PATH the source and derives the target, as a chosen or dropped one is.
    void openSource(const QString &path);
    void sourceFieldEndEdit();
    void targetFieldEndEdit();
    void reloadFuncBySourcePath();
    void selectFile();
    void openFolder();
    void funcSwitch(QAbstractButton *sender);
    void apktoolSwitch(QAbstractButton *sender);
    void swapPath();
    void permissionSwitch();
    // Returns the run's id (0 while no function is current, when nothing runs, and for
    // Finish APK, whose chain of runs ends with finishChainEnded).
    quint64 runTaskWithCmd();
    void stopTask();
    void clearLog();
    void exportLog();
    // Which aapt builds resources from now on (1 or 2), remembered across starts.
    void setAaptVersion(int version);
    // Installs a framework APK for the chosen apktool (`apktool if`), streamed into the log
    // like any run; apktool keeps it in its framework folder. Returns the run's id, 0 when
    // nothing started.
    quint64 installFramework(const QString &frameworkApk);

signals:
    // The status line's text changed (running, finished, stopped).
    void statusChanged(const QString &status);
    // A Finish APK chain has ended; ok only when the verified APK was written.
    void finishChainEnded(bool ok);

protected:
    void changeEvent(QEvent *event) override;

private:
    // The choice in `group` bearing `id`; null when none does.
    static QAbstractButton *choiceWithIdentifier(QButtonGroup *group, const QString &id);
    void initView();
    void installShortcuts();
    void updateToolMarks();
    void restoreChoices();
    void updateRunState();
    bool confirmReplacingTarget();
    void fillRecentMenu();
    void taskFinished(quint64 runId, int exitStatus, bool stopped);
    void showStatus(const QString &status, StatusLook look = StatusLook::Quiet);
    // A failure or refusal said about the work as it was goes once the work changes.
    void clearStaleStatus();
    void tickStatus();
    // Finish APK (view_controller_finish.cpp).
    void initFinish();
    // The device strip (view_controller_devices.cpp).
    void initDevices();
    void runFinish();
    void startFinish(const QString &source, const QString &target, const QVSigningKey &key);
    void onFinishEnded(bool ok);
    // Every step of a chain (Finish APK, New key) feeds the diagnosis panel like a run.
    void diagnoseChain(QVToolChain *chain);
    bool finishRunning() const { return !m_finish.isNull(); }
    // The apktool menu (view_controller_apktool.cpp).
    void initApktoolMenu();
    void trackRun(quint64 runId, const QString &tool);

    Ui::ViewController *ui;
    QWidget *m_crackTabView = nullptr;
    QAbstractButton *m_defaultFunc = nullptr;
    QAbstractButton *m_defaultApktool = nullptr;
    QCheckBox *m_defaultPermission = nullptr;
    QLineEdit *m_sourceField = nullptr;
    QLineEdit *m_targetField = nullptr;
    QVLogView *m_cmdLogArea = nullptr;
    QVConsoleSession m_session;
    QVDiagnosisPanel *m_diagnoses = nullptr;
    QToolButton *m_apktoolMenuButton = nullptr;
    QVWrapLayout *m_optionRow = nullptr;
    QAction *m_aaptActions[2] = {nullptr, nullptr};
    QVDeviceStrip *m_deviceStrip = nullptr;
    QSet<quint64> m_deviceRuns;

    QVSigningKeyPanel *m_signingKeyPanel = nullptr;
    QPointer<QVFinishApk> m_finish;
    QElapsedTimer m_finishClock;
    // The signing run of the last Finish APK and its key, to tell a refused password.
    quint64 m_finishSignRun = 0;
    QVSigningKey m_finishKey;

    QHash<quint64, QElapsedTimer> m_runs;
    // The command line each run handed to the shell, by the shorter one the log shows.
    QHash<QString, QString> m_ranCommands;
    quint64 m_lastRun = 0;
    QTimer m_statusTicker;
    StatusLook m_statusLook = StatusLook::Quiet;
    // "Replace without asking" for the rest of this session.
    bool m_replaceWithoutAsking = false;
    QVDropHighlight *m_dropHighlight = nullptr;
};
