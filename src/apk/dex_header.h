#pragma once

#include <QByteArray>
#include <QString>

class QVZipArchive;

// The counts a dex file's header gives: enough to say how much code changed between two
// builds without reading the code itself.
struct QVDexHeader
{
    QString version; // "035", "039", …
    quint32 fileSize = 0;
    quint32 strings = 0;
    quint32 types = 0;
    quint32 methods = 0;
    quint32 fields = 0;
    quint32 classes = 0;

    // The header occupies the first bytes of the file.
    static constexpr qsizetype kSize = 0x70;

    // False when the bytes are no dex header: wrong magic, too short, another byte order.
    bool parse(const QByteArray &bytes);
    // Reads the header of a dex member: only as much of it is inflated as the header
    // needs, so a large or hostile member costs a few kilobytes at most.
    bool read(QVZipArchive &archive, int entryIndex);
    // classes.dex is 1, classes2.dex 2, …: the order the platform loads them in. 0 for any
    // other name.
    static int memberNumber(const QString &name);
};
