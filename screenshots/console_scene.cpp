/*
 * Puts the real main window on a chosen resource folder and plays one console run for a picture.
 * The constructor sets up the catalogue before the window is built. runSoon and grabSoon queue
 * their work on the event loop, so they are called before exec. exec runs the loop and returns the
 * code that grabSoon set, or 1 if it never ran.
 */
#include "console_scene.h"

#include "catalogue/catalogue_setup.h"
#include "catalogue/wrask_utils.h"
#include "console/view_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QTimer>

// m_resourcesSet is declared before m_window, so useResources runs before the window's
// constructor.
ConsoleScene::ConsoleScene(QApplication &app, const QString &resources)
    : m_app(app), m_resourcesSet(useResources(resources))
{
    m_window.resize(1000, 720);
    m_window.show();
}

// Before the window exists: the catalogue is set up from the resource folder, as at start-up.
bool ConsoleScene::useResources(const QString &resources)
{
    QVWraskUtils::setResourceFolder(resources);
    QVCatalogueSetup::run();
    return true;
}

void ConsoleScene::runSoon(const QString &key, const QString &source)
{
    QTimer::singleShot(0, &m_app, [this, key, source] {
        const QList<QAbstractButton *> choices = console()->functionChoices()->buttons();
        for (QAbstractButton *choice : choices) {
            if (ViewController::identifier(choice) == key)
                choice->click();
        }
        console()->sourceField()->setText(source);
        console()->reloadFuncBySourcePath();
        console()->runTaskWithCmd();
    });
}

void ConsoleScene::grabSoon(const QString &out, int settleMs, bool ok)
{
    QTimer::singleShot(settleMs, &m_app, [this, out, ok] {
        // Reads as (saved && ok) ? 0 : 1; the picture is saved even when ok is false.
        m_result = m_window.grab().save(out) && ok ? 0 : 1;
        m_app.quit();
    });
}

int ConsoleScene::exec()
{
    QTimer::singleShot(300000, &m_app, [this] { m_app.exit(1); });
    m_app.exec();
    return m_result;
}
