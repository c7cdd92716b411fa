#pragma once

#include "shell/hv_custom_window.h"

#include <QString>

namespace Ui {
class MainWindow;
}

class ViewController;
class AppInfoViewController;
class UnicodeViewController;

// The one window: the rounded panel holding the three tabs. The console tab is created
// first because it sets up the catalogue that the inspector relies on.
class MainWindow : public HVCustomWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    ViewController *console() const;
    AppInfoViewController *inspector() const;
    UnicodeViewController *converter() const;

    // Opens a path given on the command line in the tab that works on it: an APK or a
    // bundle of APKs in the inspector, which scans it; any other file or a folder as the
    // console's source. Null when done, else why it could not be opened.
    QString openPath(const QString &path);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    Ui::MainWindow *ui;
};
