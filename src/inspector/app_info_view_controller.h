#pragma once

#include <QWidget>

namespace Ui {
class AppInfoViewController;
}

class AppInfoViewController : public QWidget
{
    Q_OBJECT
public:
    explicit AppInfoViewController(QWidget *parent = nullptr);
    ~AppInfoViewController() override;

private:
    Ui::AppInfoViewController *ui;
};
