#pragma once

#include <QWidget>

// A frame in the highlight colour laid over a drop target while a file it accepts is
// dragged over it. Follows its parent's size and lets every mouse event through.
class QVDropHighlight : public QWidget
{
    Q_OBJECT
public:
    explicit QVDropHighlight(QWidget *target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
