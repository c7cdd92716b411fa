#pragma once

#include <QString>

// unzip reads the archive name it is given as a pattern: "app[12].apk" would open
// app1.apk, "a*.apk" the first match. These rules hand it a name it reads literally.
class QVUnzipNames
{
public:
    // The archive path written so that unzip opens exactly that file. unzip takes the folder
    // part literally and matches only the last component, and only when the whole path holds
    // an unescaped "[", "*" or "?"; inside such a pattern a backslash escapes. A leading "-"
    // gets "./" in front so it cannot read as an option.
    static QString archive(const QString &path);
};
