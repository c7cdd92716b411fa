#include "unicode/unicode_view_controller.h"

#include "ui_unicode_view_controller.h"

UnicodeViewController::UnicodeViewController(QWidget *parent) : QWidget(parent), ui(new Ui::UnicodeViewController)
{
    ui->setupUi(this);
}

UnicodeViewController::~UnicodeViewController()
{
    delete ui;
}
