#pragma once

#include <QWidget>

namespace Ui {
class UnicodeViewController;
}

class UnicodeViewController : public QWidget
{
    Q_OBJECT
public:
    explicit UnicodeViewController(QWidget *parent = nullptr);
    ~UnicodeViewController() override;

private:
    Ui::UnicodeViewController *ui;
};
