#include "unicode/text_area.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>

namespace {

// Block-format property that marks a soft break before the block. A block format follows
// the first paragraph when two are joined, so the mark stays right when a break is deleted.
constexpr int kSoftBreakProperty = QTextFormat::UserProperty + 1;

QTextBlockFormat softBreakFormat()
{
    QTextBlockFormat format;
    format.setProperty(kSoftBreakProperty, true);
    return format;
}

} // namespace

QVTextArea::QVTextArea(QWidget *parent) : QPlainTextEdit(parent)
{
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

bool QVTextArea::continuesPreviousLine(const QTextBlock &block)
{
    return block.blockFormat().boolProperty(kSoftBreakProperty);
}

QString QVTextArea::text() const
{
    QString result;
    result.reserve(document()->characterCount());
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin() && !continuesPreviousLine(block))
            result.append(u'\n');
        result.append(block.text());
    }
    return result;
}

void QVTextArea::setText(const QString &text)
{
    QTextDocument *doc = document();
    doc->setUndoRedoEnabled(false);
    clear();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    insertLongText(cursor, text);
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(true);
    moveCursor(QTextCursor::Start);
}

void QVTextArea::insertLongText(QTextCursor &cursor, QStringView original)
{
    // A text document keeps no carriage return: each one would become a paragraph break of
    // its own, so "\r\n" is taken as one line break, and a lone "\r" as one too.
    QString normalised;
    QStringView text = original;
    if (original.contains(u'\r')) {
        normalised = original.toString();
        normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        normalised.replace(u'\r', u'\n');
        text = normalised;
    }
    qsizetype lineStart = 0;
    bool firstLine = true;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        if (!firstLine)
            cursor.insertBlock(QTextBlockFormat());
        firstLine = false;
        // Chunks end at a multiple of kChunk counted from where the line starts; never
        // between the two halves of a surrogate pair.
        qsizetype at = lineStart;
        while (at < lineEnd) {
            qsizetype end = std::min(lineEnd, at + kChunk);
            if (end < lineEnd && text.at(end - 1).isHighSurrogate())
                --end;
            if (at != lineStart)
                cursor.insertBlock(softBreakFormat());
            cursor.insertText(text.sliced(at, end - at).toString());
            at = end;
        }
        lineStart = lineEnd + 1;
    }
}

QString QVTextArea::textBetween(int from, int to) const
{
    QString result;
    QTextBlock block = document()->findBlock(from);
    for (; block.isValid() && block.position() <= to; block = block.next()) {
        const int start = std::max(from, block.position()) - block.position();
        const int end = std::min(to, block.position() + block.length() - 1) - block.position();
        if (block.position() > from && !continuesPreviousLine(block))
            result.append(u'\n');
        if (end > start)
            result.append(QStringView(block.text()).sliced(start, end - start));
    }
    return result;
}

QMimeData *QVTextArea::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void QVTextArea::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText() || isReadOnly())
        return;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    insertLongText(cursor, source->text());
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void QVTextArea::keyPressEvent(QKeyEvent *event)
{
    if (isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    QTextCursor cursor = textCursor();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    const bool plain = modifiers == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // A typed line break is a real one, whatever the paragraph it splits: a plain
        // insertBlock() would copy a soft-break mark into the new paragraph.
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        cursor.insertBlock(QTextBlockFormat());
        cursor.endEditBlock();
        setTextCursor(cursor);
        ensureCursorVisible();
        return;
    }
    if (plain && !cursor.hasSelection()) {
        // At a soft break the character to delete lies in the paragraph beyond it.
        if (event->key() == Qt::Key_Backspace && cursor.atBlockStart() && continuesPreviousLine(cursor.block())) {
            cursor.movePosition(QTextCursor::PreviousCharacter);
            cursor.deletePreviousChar();
            setTextCursor(cursor);
            return;
        }
        if (event->key() == Qt::Key_Delete && cursor.atBlockEnd() && continuesPreviousLine(cursor.block().next())) {
            cursor.movePosition(QTextCursor::NextCharacter);
            cursor.deleteChar();
            setTextCursor(cursor);
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}
