#pragma once

#include <QLayout>
#include <QList>

class QGridLayout;

// Choices in equal columns, as many as the width allows: a group (a row of the designed
// grid) starts on a row of its own and wraps onto further rows when the window is
// narrow, so no choice is ever pushed out of sight. Height follows the width.
class QVFlowGridLayout : public QLayout
{
    Q_OBJECT
public:
    explicit QVFlowGridLayout(QWidget *parent = nullptr);
    ~QVFlowGridLayout() override;

    // Takes the widgets of a designed grid, a group per row in reading order, into a new
    // flow grid on the grid's widget; the grid itself goes.
    static QVFlowGridLayout *replaceGrid(QGridLayout *grid);

    void addWidget(QWidget *widget, int group);
    int columnCount() const { return m_columns; }

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct Entry
    {
        QLayoutItem *item;
        int group;
    };
    QSize cell() const;
    int columnsFor(int width) const;
    int widestGroup() const;
    // Lays the items out in rect (when apply) and returns the height it takes.
    int arrange(const QRect &rect, bool apply) const;

    QList<Entry> m_items;
    int m_columns = 0;
};
