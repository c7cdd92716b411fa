#include "console/view_controller.h"

#include "ui_view_controller.h"

ViewController::ViewController(QWidget *parent) : QWidget(parent), ui(new Ui::ViewController)
{
    ui->setupUi(this);
}

ViewController::~ViewController()
{
    delete ui;
}
