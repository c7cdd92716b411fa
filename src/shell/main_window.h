#pragma once

#include "shell/hv_custom_window.h"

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

protected:
    void hideEvent(QHideEvent *event) override;

private:
    Ui::MainWindow *ui;
};
