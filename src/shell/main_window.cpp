#include "shell/main_window.h"

#include "ui_main_window.h"

MainWindow::MainWindow(QWidget *parent) : HVCustomWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    awakeFromNib();
}

MainWindow::~MainWindow()
{
    delete ui;
}

ViewController *MainWindow::console() const
{
    return ui->consoleTab;
}

AppInfoViewController *MainWindow::inspector() const
{
    return ui->inspectorTab;
}

UnicodeViewController *MainWindow::converter() const
{
    return ui->converterTab;
}
