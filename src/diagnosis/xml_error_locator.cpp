/*
 * Turns an aapt2 error line that names a resource XML file into an exact place: the path is taken
 * from the line, the file is parsed again, and the first error's line, column and reason are
 * formatted for display.
 */
#include "diagnosis/xml_error_locator.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

QString QVXmlErrorLocator::fileInLine(const QString &line)
{
    // apktool passes aapt2's messages on as "W: FILE:LINE: error: …".
    static const QRegularExpression named(QStringLiteral("^(?:[WIE]: )?(/.*/res/[^/]+/[^/]+\\.xml):\\d+: error: "));
    const QRegularExpressionMatch m = named.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

QVXmlErrorLocator::Place QVXmlErrorLocator::locate(const QString &xmlFile)
{
    Place place;
    place.file = xmlFile;
    const QFileInfo info(xmlFile);
    if (!info.isFile() || info.isSymLink() || info.size() > kMaxFileSize)
        return place;
    QFile file(xmlFile);
    if (!file.open(QIODevice::ReadOnly))
        return place;
    QXmlStreamReader reader(&file);
    // The reader reports atEnd() once it has an error, so the loop stops at the first one.
    while (!reader.atEnd())
        reader.readNext();
    if (!reader.hasError())
        return place;
    place.line = reader.lineNumber();
    // The reader counts columns from 0, editors from 1.
    place.column = reader.columnNumber() + 1;
    place.reason = reader.errorString();
    return place;
}

QString QVXmlErrorLocator::describe(const QString &line)
{
    const QString file = fileInLine(line);
    if (file.isNull())
        return QString();
    const Place place = locate(file);
    if (place.line <= 0)
        return QString();
    // From the res folder down: the project's own part of the path.
    const qsizetype res = file.lastIndexOf(QStringLiteral("/res/"));
    const QString shown = res >= 0 ? file.mid(res + 1) : file;
    QString reason = place.reason;
    if (!reason.isEmpty() && !reason.endsWith(u'.'))
        reason += u'.';
    return QStringLiteral("%1, line %2, column %3: %4").arg(shown).arg(place.line).arg(place.column).arg(reason);
}
