#include "shell/main_window.h"

#include "shell/quit_confirmation.h"

#include "ui_main_window.h"

#include <QScreen>

namespace {

// The designed first size may not fit a small or strongly scaled screen (900 × 640 is
// 1800 × 1280 device pixels at a scale of 2).
void fitIntoScreen(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QSize available = screen->availableGeometry().size();
    if (!available.isEmpty())
        window->resize(window->size().boundedTo(available));
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : HVCustomWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    awakeFromNib();
    fitIntoScreen(this);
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
