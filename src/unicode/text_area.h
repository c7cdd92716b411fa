#pragma once

#include <QPlainTextEdit>

// A plain-text area that stays quick with very long lines. Qt lays a paragraph out in one
// piece, which takes seconds for the millions of characters of an escaped text with no line
// break, so long lines are held as several paragraphs joined by soft breaks: breaks that
// text() and the clipboard leave out. A soft break is marked on the block that follows it.
class QVTextArea : public QPlainTextEdit
{
    Q_OBJECT
public:
    // The longest run of characters held in one paragraph.
    static constexpr qsizetype kChunk = 4092;

    explicit QVTextArea(QWidget *parent = nullptr);

    // The text as typed or set, without the soft breaks.
    QString text() const;
    // Replaces the whole text; the undo history starts afresh, as with setPlainText().
    void setText(const QString &text);

    // Whether a soft break stands before `block`.
    static bool continuesPreviousLine(const QTextBlock &block);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    QString textBetween(int from, int to) const;
    static void insertLongText(QTextCursor &cursor, QStringView text);
};
