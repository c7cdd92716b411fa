/*
 * Single-quotes text for /bin/sh by closing the quote, adding an escaped quote and reopening it at
 * each apostrophe: it's becomes 'it'\''s'.
 */
#include "text/shell_word.h"

QString QVShellWord::quote(const QString &text)
{
    if (text.isNull())
        return QStringLiteral("(null)");
    if (text.isEmpty())
        return QStringLiteral("");
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QByteArray QVShellWord::quote(const QByteArray &text)
{
    if (text.isEmpty())
        return QByteArray();
    QByteArray quoted = text;
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}
