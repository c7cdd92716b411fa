#include "ui/scroll_width.h"

#include <QEvent>
#include <QScrollArea>
#include <QStyle>

namespace {

class ContentWidth : public QObject
{
public:
    explicit ContentWidth(QScrollArea *area) : QObject(area), m_area(area)
    {
        area->widget()->installEventFilter(this);
        fit();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_area->widget() && event->type() == QEvent::LayoutRequest)
            fit();
        return false;
    }

private:
    void fit()
    {
        // Sizes as they will be shown, also for a page not shown yet.
        m_area->widget()->ensurePolished();
        const int bar = m_area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_area);
        m_area->setMinimumWidth(m_area->widget()->minimumSizeHint().width() + bar + 2 * m_area->frameWidth());
    }

    QScrollArea *m_area;
};

} // namespace

void QVScrollWidth::followContent(QScrollArea *area)
{
    if (area && area->widget())
        new ContentWidth(area);
}
