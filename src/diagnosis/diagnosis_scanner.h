#pragma once

#include "diagnosis/diagnosis_base.h"

#include <QHash>

#include <vector>

// Matches a log as it grows, piece by piece, against the knowledge base. Pieces may cut
// lines anywhere; a line is matched once it is complete. Windows collect what was found
// between their opening and closing: one window per run, so that each run gets the first
// line of each diagnosis it produced. One thread at a time.
class QVDiagnosisScanner
{
public:
    explicit QVDiagnosisScanner(std::shared_ptr<const QVDiagnosisBase> base);

    void feed(QStringView text);
    // Matches the last line even though no line break has ended it (the end of a file).
    void finish();
    // The log starts over empty; open windows stay open and forget what they found.
    void reset();

    void openWindow(quint64 id);
    // What the window found, one hit per entry (its first line), in log order: entries
    // that apply to tool, and after a successful run only those marked as warnings.
    // Closes the window; an unknown id gives nothing.
    QList<QVDiagnosisHit> closeWindow(quint64 id, const QString &tool, bool failed);

    qsizetype size() const { return m_fed; }

    const std::shared_ptr<const QVDiagnosisBase> &base() const { return m_base; }

private:
    void scanLines(QStringView lines, qsizetype offset);
    // Adds to the unfinished last line; only its matched part is kept.
    void extendTail(QStringView piece);

    struct Window
    {
        quint64 id = 0;
        QHash<int, QVDiagnosisHit> first;
    };

    std::shared_ptr<const QVDiagnosisBase> m_base;
    QString m_tail;          // the matched part of the unfinished last line
    qsizetype m_tailLength = 0; // all of that line so far
    qsizetype m_fed = 0;     // characters fed since the last reset
    qsizetype m_lineNumber = 0; // of the next line to be scanned
    std::vector<Window> m_windows;
};
