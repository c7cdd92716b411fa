#pragma once

#include <QLabel>

// A one-line label that never asks for more width than it is given: a text longer than
// its width is drawn cut short with "…", and the whole text shows as its tooltip. text()
// stays the whole text.
class QVElidedLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;
    // Whether the text is drawn cut short at the present width.
    bool isElided() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
};
