#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

class QWidget;

// Closing the window quits the application; while tools are running it asks first, and
// once confirmed it stops every run (each one's whole process group) and lets the window
// close only when the runs have ended, so that no tool goes on writing with nobody
// watching. The question is window-modal and never blocks the event loop.
class QuitConfirmation : public QObject
{
    Q_OBJECT
public:
    explicit QuitConfirmation(QWidget *window);

    // The open question; null while none is shown.
    QMessageBox *question() const { return m_question; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ask();
    void stopRunsAndClose();
    void closeOnceIdle();

    QWidget *m_window;
    QPointer<QMessageBox> m_question;
    bool m_stopping = false;
    bool m_closing = false;
};
