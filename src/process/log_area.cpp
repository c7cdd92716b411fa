/*
 * Default batch appends, each falling back to one appendText per piece, and a destructor that
 * unsets this area as the task utilities' log sink.
 */
#include "process/log_area.h"

#include "process/task_utils.h"

QVLogArea::~QVLogArea()
{
    if (QVTaskUtils::logArea() == this)
        QVTaskUtils::setLogArea(nullptr);
}

void QVLogArea::appendTexts(const QList<QString> &texts)
{
    for (const QString &text : texts)
        appendText(text);
}

void QVLogArea::appendPieces(const QList<QVLogPiece> &pieces)
{
    QList<QString> texts;
    texts.reserve(pieces.size());
    for (const QVLogPiece &piece : pieces)
        texts.append(piece.text);
    appendTexts(texts);
}
