#pragma once

#include <QString>

// Command lines for the host's unzip. unzip reads `[`, `*`, `?` and `\` in archive and
// member names as a pattern, and a word starting with `-` as an option; names given here
// reach it as exactly those names.
class QVUnzipCommand
{
public:
    // The archive path written so that unzip opens exactly that file. unzip takes the folder
    // part literally and matches only the last component, and only when the whole path holds
    // an unescaped "[", "*" or "?"; inside such a pattern a backslash escapes. A leading "-"
    // gets "./" in front so it cannot read as an option.
    static QString archive(const QString &path);
    // The member name with every pattern character, and a leading `-`, in brackets.
    static QString member(const QString &name);

    // `unzip -p`: the member's stored bytes on standard output.
    static QString readMember(const QString &archivePath, const QString &memberName);
    // `unzip -Z -s -T`: one line per member, its uncompressed size in the fourth field and
    // its name after the time stamp (yyyymmdd.hhmmss) and one blank.
    static QString listMembers(const QString &archivePath);
};
