#pragma once

#include <QString>

class QIODevice;

// Writes an aligned copy of a zip archive: the data of every stored member starts on a
// multiple of 4 bytes, that of a stored native library (".so") on the page size, so the
// platform can map it straight from the APK. Each stored member's alignment is recorded
// in its local header's extra field 0xd935 (the multiple, then zero padding), which
// `apksigner sign` reads to keep that alignment when it rewrites the archive. Other extra
// fields are kept; zip64 fields, stale alignment fields and old zero padding go. Members
// written with a data descriptor get their sizes in the local header instead. An APK
// signing block is not carried over: the copy must be signed again. Archives that need
// zip64 (a member or the whole beyond 4 GB, 65535 members or more) are refused.
class QVZipAligner
{
public:
    static constexpr quint32 kStoredAlignment = 4;
    static constexpr quint32 kDefaultPageSize = 16384;

    struct Result
    {
        int entries = 0;       // members written
        int stored = 0;        // of which stored (aligned on 4 bytes or the page size)
        int libraries = 0;     // of which stored native libraries (aligned on the page size)
        quint64 padding = 0;   // bytes of padding added in all
        bool droppedSigningBlock = false;
    };

    // Reads the archive at source and writes the aligned copy to out; a null text when it
    // worked, else why not (out then holds a part of the copy, which the caller throws away).
    // pageSize is 4096 or 16384.
    static QString align(const QString &source, QIODevice &out, quint32 pageSize, Result *result = nullptr);
    // The same into a new file at target (replaced only once the copy is complete).
    static QString align(const QString &source, const QString &target, quint32 pageSize,
                         Result *result = nullptr);

    // The offset a stored member's data must start on.
    static quint32 alignmentFor(const QString &name, quint32 pageSize);
};
