#include "inspector/app_info_view_controller.h"

#include "ui_app_info_view_controller.h"

AppInfoViewController::AppInfoViewController(QWidget *parent) : QWidget(parent), ui(new Ui::AppInfoViewController)
{
    ui->setupUi(this);
}

AppInfoViewController::~AppInfoViewController()
{
    delete ui;
}
