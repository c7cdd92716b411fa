#pragma once

#include <QString>

// Where a resource XML file really breaks. aapt2 reports a file it cannot parse at line 0
// ("strings.xml:0: error: xml parser error: mismatched tag"); the file is read again with
// Qt's XML reader, which knows the line and column.
class QVXmlErrorLocator
{
public:
    struct Place
    {
        QString file;
        qint64 line = 0;   // from 1
        qint64 column = 0; // from 1
        QString reason;    // the reader's own words
    };

    // The file a tool's log line names ("W: /p/res/values/strings.xml:0: error: …"). Null
    // unless it is an absolute path to an .xml file in a res folder (a log line says what a
    // tool wrote: no other file is opened because of one).
    static QString fileInLine(const QString &line);
    // The first well-formedness error of the file; nullopt-like (line 0) when the file reads
    // without one, cannot be read, or is larger than an edited resource file would be.
    static Place locate(const QString &xmlFile);
    // "res/values/strings.xml, line 4, column 33: Opening and ending tag mismatch." for the
    // log line's file; null when nothing was found.
    static QString describe(const QString &line);

    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
};
