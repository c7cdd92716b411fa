/*
 * Keeps the main window on a screen across runs. restore() reads the remembered place from
 * QVAppSettings, or else takes the window's current size, and passes it through fitted(); save()
 * writes the normal geometry and the maximized flag back.
 */
#include "shell/window_placement.h"

#include "ui/app_settings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QRect HVWindowPlacement::fitted(const QRect &wanted, const QRect &available)
{
    if (available.isEmpty())
        return wanted;
    QRect r = wanted;
    // Shrinking first keeps each clamp range valid, because the upper bound right + 1 - width is
    // then never below the left edge.
    r.setWidth(std::min(r.width(), available.width()));
    r.setHeight(std::min(r.height(), available.height()));
    // Example: with an available area of 0,0 1920×1040, a wanted left of 1800 and a width of 800,
    // left is clamped to 1120, so the right edge lands on 1919.
    r.moveLeft(std::clamp(r.left(), available.left(), available.right() + 1 - r.width()));
    r.moveTop(std::clamp(r.top(), available.top(), available.bottom() + 1 - r.height()));
    return r;
}

void HVWindowPlacement::restore(QWidget *window)
{
    const std::optional<QVAppSettings::WindowPlace> place = QVAppSettings::windowPlace();
    if (place) {
        // The screen it was on, unless that screen is gone.
        const QScreen *screen = QGuiApplication::screenAt(place->normalGeometry.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        // With no screen at all the area is empty, and fitted() returns the remembered geometry
        // unchanged.
        const QRect available = screen ? screen->availableGeometry() : QRect();
        window->setGeometry(fitted(place->normalGeometry, available));
        if (place->maximized)
            window->setWindowState(window->windowState() | Qt::WindowMaximized);
        return;
    }
    // First start: where the window system puts it, only never larger than the screen.
    // (900 × 640 may not fit a small or strongly scaled screen.)
    if (const QScreen *screen = window->screen())
        window->resize(fitted(QRect(QPoint(), window->size()), screen->availableGeometry()).size());
}

void HVWindowPlacement::save(const QWidget *window)
{
    const bool maximized = window->isMaximized();
    // A full-screen window is stored as not maximized, with its normal geometry.
    const QRect normal = maximized || window->isFullScreen() ? window->normalGeometry() : window->geometry();
    if (normal.isEmpty())
        return;
    QVAppSettings::setWindowPlace({normal, maximized});
}
