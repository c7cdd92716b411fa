#include "process/log_area.h"

#include "process/task_utils.h"

QVLogArea::~QVLogArea()
{
    if (QVTaskUtils::logArea() == this)
        QVTaskUtils::setLogArea(nullptr);
}
