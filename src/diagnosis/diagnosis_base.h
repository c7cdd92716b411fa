#pragma once

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// One known failure: what a log line that matches looks like, and what to tell the user.
struct QVDiagnosis
{
    QString id;
    QStringList tools;   // registry names of the tools it applies to; "*" for every tool
    QStringList regexes; // each matched against single lines of the log
    QString cause;       // one sentence, plain words
    QString remedy;      // one sentence, naming the APK Desk function or option that helps
    QString source;      // where the message text was taken from
    bool warning = false; // shown after a successful run too
    // The aapt (1 or 2) known to handle what this entry's aapt failed on: the panel offers
    // to build with it. 0 when switching does not help.
    int aapt = 0;
    // "xml": the line names a resource XML file that does not parse; the hit's detail says
    // where it breaks. Empty for entries whose line says all there is.
    QString locate;
};

// A diagnosis found in a log: the entry and the first line that matched it.
struct QVDiagnosisHit
{
    QVDiagnosis diagnosis;
    qsizetype lineStart = 0;  // offset of the line in the whole log
    qsizetype lineEnd = 0;    // past its last character, line break excluded
    qsizetype lineNumber = 0; // counted from 0
    QString line;             // the line itself, cut short when very long
    QString detail;           // what was found beyond the line (where an XML file breaks), or null
};

// The knowledge base (diagnoses.json in the resource folder), compiled once. A log is
// read in one pass that looks for the literal text every expression requires (found by
// pairs of characters in a bit table, the way a fast multi-word search does); only the
// lines holding one are matched, and only against the expressions they may satisfy, so a
// long log costs about one read whatever the number of entries. An expression with no
// literal part is tried on every line. Immutable once built: any thread may scan with it.
class QVDiagnosisBase
{
public:
    static QString fileName() { return QStringLiteral("diagnoses.json"); }

    // Null, with the reason in *error, when the text is not a valid base.
    static std::shared_ptr<const QVDiagnosisBase> fromJson(const QByteArray &json, QString *error);
    static std::shared_ptr<const QVDiagnosisBase> fromFile(const QString &path, QString *error);
    // The base in the file at path, read and compiled the first time a path is asked
    // for, then shared by every caller for the rest of the process. Any thread.
    static std::shared_ptr<const QVDiagnosisBase> shared(const QString &path, QString *error);

    const QList<QVDiagnosis> &entries() const { return m_entries; }
    // True when the entry applies to a run of tool. A null tool (a log of unknown origin)
    // and a tool that no entry names (a function newer than the base) match every entry.
    bool appliesTo(int entry, const QString &tool) const;

    // Calls onHit(entry, lineStart, lineEnd) for every entry that matches a line of text,
    // line by line in order, each entry once per line. Offsets are relative to text; a
    // line ends before its "\n" (and a "\r" before that). text must be valid UTF-16, as
    // every decoder of ours produces.
    // A line longer than kMatchedLineLength is matched on its first part only, so that
    // what a line costs stays bounded however long it is (a minified file, a binary).
    using HitFunction = std::function<void(int entry, qsizetype lineStart, qsizetype lineEnd)>;
    void scan(QStringView text, const HitFunction &onHit) const;
    static constexpr qsizetype kMatchedLineLength = 64 * 1024;
    // Where the matched part of a line of `length` characters starting at `line` ends:
    // at most kMatchedLineLength, never between the halves of a surrogate pair.
    static qsizetype matchedLength(const QChar *line, qsizetype length);

    // Expressions that have no literal part, slow to scan for: none in our own base.
    QStringList slowPatterns() const;
    // The longest text that every match of pattern contains, as far as a plain reading of
    // the pattern tells; empty when it cannot tell.
    static QString requiredLiteral(const QString &pattern);

private:
    QVDiagnosisBase() = default;
    bool compile(QString *error);

    QList<QVDiagnosis> m_entries;
    struct Pattern
    {
        QRegularExpression re;
        int entry = 0;
        QString literal; // text every match contains; empty when there is none
    };
    void testLine(QStringView text, qsizetype lineStart, qsizetype lineEnd, const std::vector<int> &patterns,
                  const HitFunction &onHit) const;

    std::vector<Pattern> m_patterns;
    std::vector<int> m_everyLine;                  // patterns without a literal
    std::vector<quint64> m_pairBits;               // 65536 bits: hashed first two characters of a literal
    QHash<quint16, QList<int>> m_byPair;           // those hashes: the patterns whose literal starts so
    QStringList m_knownTools;
};
