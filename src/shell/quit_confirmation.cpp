/*
 * Filters the window's close events. With no runs, a close passes; otherwise it is ignored and one
 * window-modal question is shown. Quit disables the window, stops every task and closes again once
 * the running count reaches zero, or after kMaxStopWaitMs, whichever comes first. m_stopping
 * silently swallows closes meanwhile; m_closing lets the final close through.
 */
#include "shell/quit_confirmation.h"

#include "process/task_utils.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace {

// A run ends within its one-second stop grace and a short drain; a tool stuck beyond
// signals must not keep the application from quitting.
constexpr int kMaxStopWaitMs = 10000;

} // namespace

QuitConfirmation::QuitConfirmation(QWidget *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

bool QuitConfirmation::eventFilter(QObject *watched, QEvent *event)
{
    // Passes through other objects, other events, the final close, and any close while nothing
    // runs and no stop is under way.
    if (watched != m_window || event->type() != QEvent::Close || m_closing
        || (!m_stopping && QVTaskUtils::runningTaskCount() == 0))
        return QObject::eventFilter(watched, event);
    event->ignore();
    // During a stop, further closes are dropped without asking again.
    if (!m_stopping)
        ask();
    return true;
}

void QuitConfirmation::ask()
{
    // A second close while the question is up brings the same box forward instead of opening
    // another.
    if (m_question) {
        m_question->raise();
        m_question->activateWindow();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Quit APK Desk"), tr("Quit while a tool is running?"),
                                QMessageBox::Cancel, m_window);
    box->setInformativeText(tr("The running tools and everything they started will be stopped."));
    QPushButton *quit = box->addButton(tr("Quit"), QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("quitButton"));
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    // Deleting on close empties the QPointer, so a later close asks afresh.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::buttonClicked, this, [this, quit](QAbstractButton *clicked) {
        if (clicked == quit)
            stopRunsAndClose();
    });
    m_question = box;
    box->open();
}

void QuitConfirmation::stopRunsAndClose()
{
    m_stopping = true;
    m_window->setEnabled(false);
    // Every finished task checks again whether the window can now close.
    connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished, this, &QuitConfirmation::closeOnceIdle);
    QTimer::singleShot(kMaxStopWaitMs, this, [this] {
        // Setting this lets the close pass the filter even though tools still run.
        m_closing = true;
        m_window->close();
    });
    QVTaskUtils::stopAllTasks();
    // Deferred: the question is still closing, and the runs may all have ended already.
    QMetaObject::invokeMethod(this, &QuitConfirmation::closeOnceIdle, Qt::QueuedConnection);
}

void QuitConfirmation::closeOnceIdle()
{
    // The timer, the queued call and each finish may all arrive; only the first one that finds no
    // runs closes the window.
    if (m_closing || QVTaskUtils::runningTaskCount() != 0)
        return;
    m_closing = true;
    m_window->close();
}
