#include "shell/main_window.h"

#include "shell/quit_confirmation.h"

#include "ui_main_window.h"

#include "shell/window_placement.h"

#include <QCoreApplication>
#include <QDragMoveEvent>
#include <QFileInfo>
#include <QHideEvent>
#include <QMimeData>
#include <QShortcut>
#include <QTabBar>

namespace {

// A file dragged over a tab's header brings that tab up, so that it can be dropped there.
class TabDragSwitch : public QObject
{
public:
    explicit TabDragSwitch(QTabBar *bar) : QObject(bar), m_bar(bar)
    {
        bar->setAcceptDrops(true);
        bar->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_bar)
            return false;
        if (event->type() == QEvent::DragEnter) {
            auto *enter = static_cast<QDragEnterEvent *>(event);
            if (!enter->mimeData()->hasUrls())
                return false;
            enter->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::DragMove) {
            auto *move = static_cast<QDragMoveEvent *>(event);
            if (const int index = m_bar->tabAt(move->position().toPoint()); index >= 0)
                m_bar->setCurrentIndex(index);
            // Not dropped on the header itself: the tab below takes it.
            move->ignore();
            return true;
        }
        return false;
    }

private:
    QTabBar *m_bar;
};

} // namespace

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
    // Quits as the close button does: asking first while a tool runs.
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    new TabDragSwitch(ui->tabs->tabBar());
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
