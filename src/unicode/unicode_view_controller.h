#pragma once

#include "unicode/text_area.h"

#include <QPointer>
#include <QWidget>

namespace Ui {
class UnicodeViewController;
}

// The converter tab: decodes the escaped area into the plain-text area and encodes back.
// The areas belong to the view; the controller only refers to them.
class UnicodeViewController : public QWidget
{
    Q_OBJECT
public:
    explicit UnicodeViewController(QWidget *parent = nullptr);
    ~UnicodeViewController() override;

    // The escaped form.
    QVTextArea *sourceArea() const;
    void setSourceArea(QVTextArea *area);
    // The plain text.
    QVTextArea *targetArea() const;
    void setTargetArea(QVTextArea *area);

    // The one-line reason shown when the escaped area cannot be read; empty otherwise.
    QString message() const;

    // The one-line reason for an unreadable text: where its faulty escape stands, and why.
    static QString unreadableMessage(const QString &text);

public slots:
    void FromUnicode();
    void toUnicode();

signals:
    // After the posted write has replaced the text of `area`.
    void areaWritten(QVTextArea *area);
    // After the posted failure message has been shown; the plain-text area kept its text.
    void decodeFailed(const QString &message);

private:
    void postWrite(const QPointer<QVTextArea> &area, QString text);

    Ui::UnicodeViewController *ui;
    QPointer<QVTextArea> m_sourceArea;
    QPointer<QVTextArea> m_targetArea;
};
