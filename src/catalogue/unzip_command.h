#pragma once

#include <QString>

// Command lines for the host's unzip. unzip reads `[`, `*`, `?` and `\` in archive and
// member names as a pattern, and a word starting with `-` as an option; names given here
// reach it as exactly those names.
class QVUnzipCommand
{
public:
    // The archive path made absolute, its file name with every pattern character in
    // brackets: unzip expands only the last part of an archive path, and a backslash
    // escape there would be read as part of the name.
    static QString archive(const QString &path);
    // The member name with every pattern character, and a leading `-`, in brackets.
    static QString member(const QString &name);

    // `unzip -p`: the member's stored bytes on standard output.
    static QString readMember(const QString &archivePath, const QString &memberName);
    // `unzip -Z -s -T`: one line per member, its uncompressed size in the fourth field and
    // its name after the time stamp (yyyymmdd.hhmmss) and one blank.
    static QString listMembers(const QString &archivePath);
};
