#pragma once

#include <QList>
#include <QString>

// A piece of the log and the run that wrote it: 0 for what is not a run's output (the
// frame around a run, the console's own lines).
struct QVLogPiece
{
    QString text;
    quint64 runId = 0;
};

// What the log sink needs of the console's log view; the widget itself lives in the
// widgets library so that the runner stays QtCore-only.
class QVLogArea
{
public:
    // A log area that goes away while it is the sink's unsets itself there, so appends
    // still queued do nothing rather than touch a dead object.
    virtual ~QVLogArea();
    // Appends at the very end, whatever the selection, and brings the end into view.
    virtual void appendText(const QString &text) = 0;
    // Appends the pieces in order, as one append of their concatenation would. The sink
    // hands over a batch this way so that a flood is never copied into one string first.
    virtual void appendTexts(const QList<QString> &texts);
    // The same for pieces that say which run wrote them, for areas that tell runs apart.
    virtual void appendPieces(const QList<QVLogPiece> &pieces);
    virtual QString text() const = 0;
    virtual void clear() = 0;
};
