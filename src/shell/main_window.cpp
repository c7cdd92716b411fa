#include "shell/main_window.h"

#include "shell/quit_confirmation.h"

#include "ui_main_window.h"

#include "shell/window_placement.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHideEvent>

MainWindow::MainWindow(QWidget *parent) : HVCustomWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    awakeFromNib();
    // The remembered place, or the designed first size; either fitted to the screen.
    HVWindowPlacement::restore(this);
    // The window has no title bar: the name and version show in the task switcher and as
    // the panel's tooltip.
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty()) {
        setWindowTitle(windowTitle() + QLatin1Char(' ') + version);
        ui->panel->setToolTip(windowTitle());
    }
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

QString MainWindow::openPath(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return tr("No such file or folder: %1").arg(path);
    const QString absolute = info.absoluteFilePath();
    static const QStringList inspected{QStringLiteral("apk"), QStringLiteral("apks"), QStringLiteral("xapk")};
    if (info.isFile() && inspected.contains(info.suffix().toLower())) {
        ui->tabs->setCurrentWidget(ui->inspectorTab);
        ui->inspectorTab->openApk(absolute);
    } else {
        ui->tabs->setCurrentWidget(ui->consoleTab);
        ui->consoleTab->openSource(absolute);
    }
    return QString();
}
