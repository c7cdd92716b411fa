#pragma once

#include <QRect>

class QWidget;

// Where the main window goes: the place remembered from the last run, or its first-start
// size, always kept within the available area of a screen.
class HVWindowPlacement
{
public:
    // The wanted geometry made to fit the available area: no larger than it, and moved
    // inside it where it sticks out. An empty available area leaves the geometry as it is.
    static QRect fitted(const QRect &wanted, const QRect &available);

    // Before the first show: the remembered place (maximized again if it was), else the
    // window's own size where the window system puts it; both fitted to the screen.
    static void restore(QWidget *window);
    // The window's normal geometry and whether it is maximized, for the next start.
    static void save(const QWidget *window);
};
