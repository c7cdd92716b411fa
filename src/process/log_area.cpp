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
