#pragma once

#include <QString>

// What the log sink needs of the console's log view; the widget itself lives in the
// widgets library so that the runner stays QtCore-only.
class QVLogArea
{
public:
    virtual ~QVLogArea() = default;
    // Appends at the very end, whatever the selection, and brings the end into view.
    virtual void appendText(const QString &text) = 0;
    virtual QString text() const = 0;
    virtual void clear() = 0;
};
