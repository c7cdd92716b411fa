#pragma once

#include <QWidget>

namespace Ui {
class ViewController;
}

class ViewController : public QWidget
{
    Q_OBJECT
public:
    explicit ViewController(QWidget *parent = nullptr);
    ~ViewController() override;

private:
    Ui::ViewController *ui;
};
