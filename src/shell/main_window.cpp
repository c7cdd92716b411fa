#include "shell/main_window.h"

#include "ui_main_window.h"

MainWindow::MainWindow(QWidget *parent) : QWidget(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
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
