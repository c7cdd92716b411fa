#include "ui/scroll_width.h"

#include <QEvent>
#include <QScrollArea>
#include <QStyle>

namespace {

class ContentWidth : public QObject
{
public:
    explicit ContentWidth(QScrollArea *area) : QObject(area), m_area(area), m_content(area->widget())
    {
        m_content->installEventFilter(this);
        fit();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // No call on the area here: while it is destroyed, its content still sends events
        // (children removed) after the area has stopped being a QScrollArea.
        if (watched == m_content && event->type() == QEvent::LayoutRequest)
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
    QWidget *m_content;
};

} // namespace

void QVScrollWidth::followContent(QScrollArea *area)
{
    if (area && area->widget())
        new ContentWidth(area);
}
