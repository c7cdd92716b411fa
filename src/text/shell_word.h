#pragma once

#include <QByteArray>
#include <QString>

// The shell-word rule: POSIX single quoting, so that /bin/sh reads the result as exactly
// one literal word. The empty text gives the empty text (no word); a null QString, a path
// that is absent, gives the bare text "(null)".
class QVShellWord
{
public:
    static QString quote(const QString &text);
    static QByteArray quote(const QByteArray &text);
};
