#include "shell/main_window.h"

#include "shell/quit_confirmation.h"

#include "ui_main_window.h"

#include <QCoreApplication>
#include <QFileInfo>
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
    // The window has no title bar: the name and version show in the task switcher and as
    // the panel's tooltip.
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty()) {
        setWindowTitle(windowTitle() + QLatin1Char(' ') + version);
        ui->panel->setToolTip(windowTitle());
    }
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
