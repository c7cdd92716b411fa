#pragma once

#include <QPointer>
#include <QWidget>

class QPlainTextEdit;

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
    QPlainTextEdit *sourceArea() const;
    void setSourceArea(QPlainTextEdit *area);
    // The plain text.
    QPlainTextEdit *targetArea() const;
    void setTargetArea(QPlainTextEdit *area);

    // The one-line reason shown when the escaped area cannot be read; empty otherwise.
    QString message() const;

    // The one-line reason for an unreadable text, given where its stray backslash stands.
    static QString unreadableMessage(const QString &text, qsizetype backslashAt);

public slots:
    void FromUnicode();
    void toUnicode();

signals:
    // After the posted write has replaced the text of `area`.
    void areaWritten(QPlainTextEdit *area);
    // After the posted failure message has been shown; the plain-text area kept its text.
    void decodeFailed(const QString &message);

private:
    void postWrite(const QPointer<QPlainTextEdit> &area, QString text);

    Ui::UnicodeViewController *ui;
    QPointer<QPlainTextEdit> m_sourceArea;
    QPointer<QPlainTextEdit> m_targetArea;
};
