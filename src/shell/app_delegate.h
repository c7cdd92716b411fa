#pragma once

#include <QObject>

class QApplication;

// Application-level policy: closing the one window ends the program; nothing is saved.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(QApplication *app);

    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
};
