/*
 * Places widgets in segments that flow left to right, starting a new line when the next segment's
 * preferred width would overflow; a segment is never split. segments() turns the flat item list
 * into per-segment totals, arrange packs those into lines and, when applying, hands each line's
 * spare or missing width to its growing items, and the size methods build on both. Every arrange
 * writes m_lines, so heightForWidth restores it and measuring never changes lineCount.
 */
#include "ui/wrap_layout.h"

#include <QBoxLayout>
#include <QHash>
#include <QStyle>
#include <QWidget>

#include <algorithm>

QVWrapLayout::QVWrapLayout(QWidget *parent) : QLayout(parent) {}

QVWrapLayout::~QVWrapLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

QVWrapLayout *QVWrapLayout::replaceRow(QBoxLayout *row, const QList<QWidget *> &segmentStarts)
{
    QWidget *owner = row->parentWidget();
    // A row inside another box goes back to its place there.
    auto *outer = qobject_cast<QBoxLayout *>(row->parent());
    // The row's index and stretch in the outer box are read before the row is deleted, because
    // deleting it removes it from that box.
    const int place = outer ? outer->indexOf(row) : -1;
    const int outerStretch = outer ? outer->stretch(place) : 0;
    QList<QPair<QWidget *, int>> widgets;
    // Only widget items are kept, each with its stretch; spacers and nested layouts are dropped.
    for (int i = 0; i < row->count(); ++i) {
        if (QWidget *w = row->itemAt(i)->widget())
            widgets.append({w, row->stretch(i)});
    }
    const QMargins margins = row->contentsMargins();
    const int spacing = row->spacing();
    const QString name = row->objectName();
    delete row;
    // A nested row gets no parent widget here; insertLayout attaches it to the outer box and
    // through that to the owner.
    auto *wrap = new QVWrapLayout(outer ? nullptr : owner);
    if (outer)
        outer->insertLayout(place, wrap, outerStretch);
    wrap->setObjectName(name);
    wrap->setContentsMargins(margins);
    wrap->setSpacing(spacing);
    for (const auto &[w, stretch] : widgets)
        wrap->addWidget(w, segmentStarts.contains(w), stretch);
    return wrap;
}

void QVWrapLayout::addWidget(QWidget *widget, bool newSegment, int stretch)
{
    addChildWidget(widget);
    const int last = m_items.isEmpty() ? 0 : m_items.constLast().segment;
    // Segment numbers never decrease along the list, so neighbours with equal numbers form one
    // segment in segments().
    m_items.append({new QWidgetItem(widget), m_items.isEmpty() ? 0 : last + (newSegment ? 1 : 0), stretch});
    invalidate();
}

void QVWrapLayout::insertWidget(QWidget *after, QWidget *widget, bool newSegment)
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).item->widget() != after)
            continue;
        const int segment = m_items.at(i).segment;
        if (newSegment) {
            // Later segments move one on, so the new one stands on its own.
            for (Entry &e : m_items)
                e.segment += e.segment > segment ? 1 : 0;
            while (i + 1 < m_items.size() && m_items.at(i + 1).segment == segment)
                ++i;
        }
        addChildWidget(widget);
        m_items.insert(i + 1, {new QWidgetItem(widget), segment + (newSegment ? 1 : 0), 0});
        invalidate();
        return;
    }
    // When after is not found, the widget is appended instead, with stretch 0.
    addWidget(widget, newSegment);
}

void QVWrapLayout::addItem(QLayoutItem *item)
{
    m_items.append({item, m_items.isEmpty() ? 0 : m_items.constLast().segment, 0});
}

QLayoutItem *QVWrapLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index).item : nullptr;
}

QLayoutItem *QVWrapLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index).item;
}

int QVWrapLayout::gap() const
{
    if (spacing() >= 0)
        return spacing();
    const QWidget *owner = parentWidget();
    // With no spacing set and no parent widget, 6 pixels is used.
    return owner ? owner->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, owner) : 6;
}

QList<QVWrapLayout::Segment> QVWrapLayout::segments() const
{
    QList<Segment> out;
    int current = -1;
    for (const Entry &e : m_items) {
        if (e.item->isEmpty())
            continue;
        if (out.isEmpty() || e.segment != current) {
            out.append(Segment());
            current = e.segment;
        }
        Segment &s = out.last();
        // The gap counts only between items: widths 40 and 100 with gap 6 make the segment want
        // 146.
        const int space = s.entries.isEmpty() ? 0 : gap();
        s.entries.append(&e);
        s.hint += space + e.item->sizeHint().width();
        const bool grows = e.stretch > 0 || (e.item->expandingDirections() & Qt::Horizontal);
        // A growing item adds only its minimum width to the segment's minimum; a fixed one needs
        // its full hint.
        s.minimum += space + (grows ? e.item->minimumSize().width() : e.item->sizeHint().width());
        s.height = std::max(s.height, e.item->sizeHint().height());
    }
    return out;
}

int QVWrapLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const QList<Segment> all = segments();
    const int space = gap();
    // Segments to lines, first fit by the width each wants.
    QList<QList<const Segment *>> lines;
    int used = 0;
    for (const Segment &s : all) {
        // used restarts at −space so a line's first segment is counted without a leading gap; a
        // segment wider than the area still gets a line of its own, and the first segment always
        // opens the first line.
        if (lines.isEmpty() || used + space + s.hint > area.width()) {
            lines.append(QList<const Segment *>());
            used = -space;
        }
        lines.last().append(&s);
        used += space + s.hint;
    }
    int y = area.top();
    for (const QList<const Segment *> &line : lines) {
        int height = 0;
        int hint = -space;
        for (const Segment *s : line) {
            height = std::max(height, s->height);
            hint += space + s->hint;
        }
        if (apply) {
            // Room over or under what the line wants goes to, or comes from, the fields
            // that grow, in proportion to their stretch; a field at its largest (or
            // smallest) size leaves the rest to the others.
            QHash<const Entry *, int> widths;
            QList<const Entry *> growers;
            for (const Segment *s : line) {
                for (const Entry *e : s->entries) {
                    widths.insert(e, e->item->sizeHint().width());
                    if (e->stretch > 0 || (e->item->expandingDirections() & Qt::Horizontal))
                        growers.append(e);
                }
            }
            // Negative extra takes width from the growers when the line is over-full.
            int extra = area.width() - hint;
            while (extra != 0 && !growers.isEmpty()) {
                int weights = 0;
                for (const Entry *e : growers)
                    weights += std::max(1, e->stretch);
                bool bounded = false;
                for (const Entry *e : std::as_const(growers)) {
                    // Extra 90 with stretches 0, 1 and 2 weighs 1, 1 and 2, giving shares of 22,
                    // 22 and 45 before bounds; integer division can drop pixels, which the last
                    // grower picks up below.
                    const int wanted = widths.value(e) + extra * std::max(1, e->stretch) / weights;
                    const int bound = std::clamp(wanted, e->item->minimumSize().width(), e->item->maximumSize().width());
                    // A grower whose share would pass its minimum or maximum is pinned at that
                    // bound and removed, and the loop restarts with the remaining extra and
                    // weights; only one is pinned per pass.
                    if (bound != wanted) {
                        extra -= bound - widths.value(e);
                        widths.insert(e, bound);
                        growers.removeOne(e);
                        bounded = true;
                        break;
                    }
                }
                if (bounded)
                    continue;
                int left = extra;
                for (qsizetype i = 0; i < growers.size(); ++i) {
                    const Entry *e = growers.at(i);
                    // The last grower takes whatever rounding left, so the shares add up to extra
                    // exactly.
                    const int share = i + 1 == growers.size() ? left : extra * std::max(1, e->stretch) / weights;
                    widths.insert(e, widths.value(e) + share);
                    left -= share;
                }
                extra = 0;
            }
            int x = area.left();
            for (const Segment *s : line) {
                for (const Entry *e : s->entries) {
                    // Each item is capped again by its maximum size and centred vertically within
                    // the line's height.
                    const int width = std::min(widths.value(e), e->item->maximumSize().width());
                    const int h = std::min(height, e->item->maximumSize().height());
                    e->item->setGeometry(QRect(x, y + (height - h) / 2, width, h));
                    x += width + space;
                }
            }
        }
        y += height + space;
    }
    m_lines = int(lines.size());
    const QMargins m = contentsMargins();
    // y holds one gap too many after the last line; with no lines the height is only the margins.
    return (lines.isEmpty() ? 0 : y - space - area.top()) + m.top() + m.bottom();
}

int QVWrapLayout::heightForWidth(int width) const
{
    // The line count from the last real layout is saved and restored, so measuring another width
    // leaves lineCount alone.
    const int lines = m_lines;
    const int height = arrange(QRect(0, 0, width, 0), false);
    m_lines = lines;
    return height;
}

QSize QVWrapLayout::minimumSize() const
{
    int width = 0;
    int height = 0;
    for (const Segment &s : segments()) {
        // The minimum width is the widest segment's minimum, since any segment can take a line of
        // its own.
        width = std::max(width, s.minimum);
        height = std::max(height, s.height);
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize QVWrapLayout::sizeHint() const
{
    // The preferred width puts every segment on one line.
    int width = -gap();
    for (const Segment &s : segments())
        width += gap() + s.hint;
    const QMargins m = contentsMargins();
    width = std::max(0, width) + m.left() + m.right();
    return QSize(width, heightForWidth(width));
}

void QVWrapLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}
