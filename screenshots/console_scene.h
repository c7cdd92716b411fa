#pragma once

#include "shell/main_window.h"

#include <QString>

class QApplication;

// The setting the console's pictures share: the real window on the given resource folder,
// one function run on a source with the real tools, a picture taken once the run is over.
class ConsoleScene
{
public:
    ConsoleScene(QApplication &app, const QString &resources);

    MainWindow &window() { return m_window; }
    ViewController *console() const { return m_window.console(); }

    // Once the console's own scheduled start-up calls have run: picks the function `key`,
    // puts `source` into the source field and runs.
    void runSoon(const QString &key, const QString &source);
    // Saves the window's picture to `out` once `settleMs` have let the last state paint;
    // the program then ends, successfully when the picture was written and `ok` holds.
    void grabSoon(const QString &out, int settleMs, bool ok);
    // The event loop, given five minutes at most; the program's exit code.
    int exec();

private:
    static bool useResources(const QString &resources);

    QApplication &m_app;
    bool m_resourcesSet;
    MainWindow m_window;
    int m_result = 1;
};
