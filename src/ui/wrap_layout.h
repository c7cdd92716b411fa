#pragma once

#include <QLayout>
#include <QList>

class QBoxLayout;

// A row of controls that wraps in a narrow window: the controls come in segments (a
// label with its field, say), each kept on one line; a segment that does not fit beside
// the ones before starts a new line. Fields that expand share the room of their line.
// Height follows the width.
class QVWrapLayout : public QLayout
{
    Q_OBJECT
public:
    explicit QVWrapLayout(QWidget *parent = nullptr);
    ~QVWrapLayout() override;

    // Takes the widgets of a designed row (a widget's top layout, or a row in a box) into
    // a new wrap layout in its place, a new segment starting at each of segmentStarts;
    // spacers go, and the row itself too.
    static QVWrapLayout *replaceRow(QBoxLayout *row, const QList<QWidget *> &segmentStarts);

    // Adds to the last segment; a widget added with newSegment starts the next.
    void addWidget(QWidget *widget, bool newSegment = false, int stretch = 0);
    // Inserts after a widget that is already here, in its segment, or in a segment of
    // its own just after that one.
    void insertWidget(QWidget *after, QWidget *widget, bool newSegment = false);
    int lineCount() const { return m_lines; }

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct Entry
    {
        QLayoutItem *item;
        int segment;
        int stretch;
    };
    struct Segment
    {
        QList<const Entry *> entries;
        int hint = 0;    // width wanted
        int minimum = 0; // width it can do with
        int height = 0;
    };
    QList<Segment> segments() const;
    int gap() const;
    int arrange(const QRect &rect, bool apply) const;

    QList<Entry> m_items;
    mutable int m_lines = 0;
};
