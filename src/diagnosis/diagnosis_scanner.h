#pragma once

#include "diagnosis/diagnosis_base.h"

#include <QHash>

#include <vector>

// Matches a log as it grows, piece by piece, against the knowledge base. Pieces may cut
// lines anywhere; a line is matched once it is complete. Windows collect what was found
// for one run each, so that each run gets the first line of each diagnosis it produced.
// Which lines a window sees depends on how the log is fed: a log that says which run
// wrote each piece shows each window only its own run's lines; one that does not shows
// every open window every line. One thread at a time.
class QVDiagnosisScanner
{
public:
    explicit QVDiagnosisScanner(std::shared_ptr<const QVDiagnosisBase> base);

    // A piece of a log that does not say which run wrote it: every open window sees it.
    void feed(QStringView text);
    // A piece of the log that run runId wrote: only that run's window sees it, in lines
    // as the run wrote them, whatever else reached the log between its pieces. Pieces of
    // run 0 (what no run wrote) only take their place in the log.
    void feed(QStringView text, quint64 runId);
    // Matches the last line even though no line break has ended it (the end of a file).
    void finish();
    // The log starts over empty; open windows stay open and forget what they found.
    void reset();

    void openWindow(quint64 id);
    // What the window found, one hit per entry (its first line), in log order: entries
    // that apply to tool, and after a successful run only those marked as warnings. The
    // run has ended, so its last line counts even without a line break. Closes the
    // window; an unknown id gives nothing.
    QList<QVDiagnosisHit> closeWindow(quint64 id, const QString &tool, bool failed);

    qsizetype size() const { return m_fed; }

    const std::shared_ptr<const QVDiagnosisBase> &base() const { return m_base; }

private:
    struct Window;
    // The unfinished last line of one stream of lines: the whole log, or one run's output.
    struct Line
    {
        QString matched;         // its matched part
        qsizetype length = 0;    // all of it so far
        qsizetype start = 0;     // where it began in the log
        qsizetype number = 0;    // the log line it began on
        qsizetype end = 0;       // where its last piece ended in the log
    };
    // Feeds one stream's piece, which holds `breaks` line breaks; its hits go to `only`,
    // or to every window when null.
    void feedLines(Line &line, QStringView text, qsizetype breaks, Window *only);
    // Matches the unfinished line, which ends at `end` in the log, and starts a new one.
    void endLine(Line &line, qsizetype end, bool withBreak, Window *only);
    // Lines found at offset in the log, the first on line `number`. A joined line (one,
    // its pieces maybe apart in the log) ends at joinedEnd; others where they end here.
    void scanLines(QStringView lines, qsizetype offset, qsizetype number, Window *only, qsizetype joinedEnd = -1);
    static void extendLine(Line &line, QStringView piece, qsizetype pieceEnd);

    struct Window
    {
        quint64 id = 0;
        QHash<int, QVDiagnosisHit> first;
        Line line; // the run's own unfinished line, when fed by run
    };

    std::shared_ptr<const QVDiagnosisBase> m_base;
    Line m_line;             // of a log fed without runs
    qsizetype m_fed = 0;     // characters fed since the last reset
    qsizetype m_breaks = 0;  // line breaks among them
    std::vector<Window> m_windows;
};
