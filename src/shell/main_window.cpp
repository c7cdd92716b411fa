#include "shell/main_window.h"

#include "shell/quit_confirmation.h"

#include "ui_main_window.h"

#include "shell/window_placement.h"

#include <QHideEvent>

MainWindow::MainWindow(QWidget *parent) : HVCustomWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    awakeFromNib();
    // The remembered place, or the designed first size; either fitted to the screen.
    HVWindowPlacement::restore(this);
    new QuitConfirmation(this);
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

void MainWindow::hideEvent(QHideEvent *event)
{
    HVCustomWindow::hideEvent(event);
    // Closing hides the window; a refused close does not get here.
    if (!event->spontaneous())
        HVWindowPlacement::save(this);
}
