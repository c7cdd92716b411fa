/*
 * Lays widgets out in equal cells whose size is the largest size hint among visible items; each
 * group starts a new row and wraps after as many columns as fit. arrange is the one routine that
 * both measures (heightForWidth, sizeHint) and places (setGeometry), so measured height and
 * applied layout agree. Columns are capped by the largest group, since more would only stay empty.
 */
#include "ui/flow_grid_layout.h"

#include <QGridLayout>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <map>

QVFlowGridLayout::QVFlowGridLayout(QWidget *parent) : QLayout(parent) {}

QVFlowGridLayout::~QVFlowGridLayout()
{
    // The layout owns its QLayoutItems; the widgets themselves stay children of the parent widget.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

QVFlowGridLayout *QVFlowGridLayout::replaceGrid(QGridLayout *grid)
{
    QWidget *owner = grid->parentWidget();
    // A map keyed by (row, column) yields reading order; a spanning item counts only at its
    // top-left cell, and items without a widget, such as spacers, are dropped.
    std::map<std::pair<int, int>, QWidget *> cells;
    for (int i = 0; i < grid->count(); ++i) {
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        if (QWidget *w = grid->itemAt(i)->widget())
            cells[{row, column}] = w;
    }
    const QMargins margins = grid->contentsMargins();
    const int horizontal = grid->horizontalSpacing();
    const int vertical = grid->verticalSpacing();
    const QString name = grid->objectName();
    // The grid is deleted before the new layout is created on the same widget, so the new one can
    // take its place there.
    delete grid;
    auto *flow = new QVFlowGridLayout(owner);
    flow->setObjectName(name);
    flow->setContentsMargins(margins);
    // One spacing serves both directions, so the larger of the grid's two spacings is kept.
    flow->setSpacing(std::max(horizontal, vertical));
    for (const auto &[place, w] : cells)
        flow->addWidget(w, place.first);
    return flow;
}

void QVFlowGridLayout::addWidget(QWidget *widget, int group)
{
    addChildWidget(widget);
    m_items.append({new QWidgetItem(widget), group});
    invalidate();
}

void QVFlowGridLayout::addItem(QLayoutItem *item)
{
    // Items Qt adds directly join the last group, or group 0 when the layout is empty.
    m_items.append({item, m_items.isEmpty() ? 0 : m_items.constLast().group});
}

QLayoutItem *QVFlowGridLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index).item : nullptr;
}

QLayoutItem *QVFlowGridLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index).item;
}

QSize QVFlowGridLayout::cell() const
{
    QSize size;
    for (const Entry &e : m_items) {
        if (!e.item->isEmpty())
            size = size.expandedTo(e.item->sizeHint());
    }
    return size;
}

int QVFlowGridLayout::widestGroup() const
{
    std::map<int, int> counts;
    int widest = 1;
    for (const Entry &e : m_items) {
        if (!e.item->isEmpty())
            widest = std::max(widest, ++counts[e.group]);
    }
    return widest;
}

int QVFlowGridLayout::columnsFor(int width) const
{
    const int cellWidth = std::max(1, cell().width());
    const int space = std::max(0, spacing());
    // Adding one space to the width covers n cells needing only n−1 gaps: cell 100, spacing 10 and
    // width 320 give (320+10)/110 = 3 columns, then clamped to 1..widestGroup.
    return std::clamp((width + space) / (cellWidth + space), 1, widestGroup());
}

int QVFlowGridLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int columns = columnsFor(area.width());
    const int space = std::max(0, spacing());
    const QSize cellSize = cell();
    // The width left over is shared by the columns, as in a grid of equal stretch.
    const int columnWidth = std::max(cellSize.width(), (area.width() - (columns - 1) * space) / columns);
    int row = -1;
    // row at −1 together with first makes the first visible item open row 0.
    int column = columns;
    int group = 0;
    bool first = true;
    for (const Entry &e : m_items) {
        if (e.item->isEmpty())
            continue;
        if (first || e.group != group || column == columns) {
            ++row;
            column = 0;
        }
        first = false;
        group = e.group;
        if (apply) {
            const QPoint at(area.left() + column * (columnWidth + space), area.top() + row * (cellSize.height() + space));
            // Each item keeps its own hint up to the cell size and sits left-aligned and
            // vertically centred in its cell.
            const QSize size = e.item->sizeHint().boundedTo(QSize(columnWidth, cellSize.height()));
            e.item->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignLeft | Qt::AlignVCenter, size,
                                                    QRect(at, QSize(columnWidth, cellSize.height()))));
        }
        ++column;
    }
    const int rows = row + 1;
    const QMargins m = contentsMargins();
    // With no visible items rows is 0, leaving only the top and bottom margins.
    return rows * cellSize.height() + std::max(0, rows - 1) * space + m.top() + m.bottom();
}

int QVFlowGridLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize QVFlowGridLayout::minimumSize() const
{
    const QMargins m = contentsMargins();
    // One column at least; the height is the width's business (heightForWidth).
    return QSize(cell().width() + m.left() + m.right(), cell().height() + m.top() + m.bottom());
}

QSize QVFlowGridLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int space = std::max(0, spacing());
    const int columns = widestGroup();
    const int width = columns * cell().width() + (columns - 1) * space + m.left() + m.right();
    return QSize(width, heightForWidth(width));
}

void QVFlowGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    // m_columns only feeds columnCount; arrange works the same count out again itself.
    m_columns = columnsFor(rect.marginsRemoved(contentsMargins()).width());
    arrange(rect, true);
}
