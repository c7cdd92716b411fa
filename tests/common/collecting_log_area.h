#pragma once

#include "process/log_area.h"

#include <QString>

// The log area as the sink sees it, without a widget.
class CollectingLogArea : public QVLogArea
{
public:
    void appendText(const QString &text) override { m_text += text; }
    QString text() const override { return m_text; }
    void clear() override { m_text.clear(); }

private:
    QString m_text;
};
