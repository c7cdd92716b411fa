#pragma once

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// Reads a zip archive's central directory and single members straight from the file.
// The archive is outside input: every length and offset is checked against the file
// before it is used, and a member is never inflated past the size the caller allows.
// What unzip accepts is accepted where the archive is unambiguous: data before the
// archive (offsets are then shifted), bytes after the end record, exactly 65,535 entries
// without zip64, an entry count that wrapped past 65,535.
class QVZipArchive
{
public:
    struct Entry
    {
        QString name;
        QByteArray rawName; // the name as stored: digests and lookups of signed data use it
        quint16 flags = 0;  // general purpose bits: 1 encrypted, 8 sizes after the data
        quint16 method = 0; // 0 stored; any other is read as deflated, as the platform does
        quint32 crc = 0;
        quint64 compressedSize = 0;
        quint64 size = 0;
        quint64 localHeaderOffset = 0; // where it really is in the file, any prefix added
    };
    // Where the archive's records sit in the file, for the signature checks: the
    // signing block must end where the directory starts, the directory where the end
    // record starts, and the end record at the end of the file.
    struct Layout
    {
        quint64 centralDirectoryOffset = 0; // real position in the file
        quint64 centralDirectorySize = 0;
        quint64 endRecordOffset = 0;
        quint64 endRecordSize = 0;   // 22 plus the comment
        quint64 prefixBytes = 0;     // data before the archive; offsets in it are relative to its end
        quint64 trailingBytes = 0;   // bytes after the end record's comment
        bool zip64 = false;
        quint64 duplicateNames = 0;
    };

    // A directory or a member count larger than these is no APK anyone builds; refusing
    // it bounds memory and time.
    static constexpr quint64 kMaxDirectory = 256ull * 1024 * 1024;
    static constexpr quint64 kMaxEntries = 4ull * 1024 * 1024;
    // A member that inflates to more than this many times its compressed size, beyond a
    // small allowance, is refused by every reader that holds it in memory: real members
    // compress to a third at best, a zip bomb to a thousandth.
    static constexpr quint64 kMaxRatio = 20;
    static constexpr quint64 kRatioAllowance = 16ull * 1024 * 1024;
    // Empty when the entry's recorded sizes are plausible, else why it is refused.
    static QString implausibleRatio(const Entry &entry);

    // False, with the reason in error(), when the file is no readable zip archive.
    bool open(const QString &path);
    // The same over any random-access device the archive then owns (a buffer, for tests
    // and fuzzers).
    bool open(std::unique_ptr<QIODevice> device);
    QString error() const { return m_error; }
    // The same archive on a device of its own, for reading members on another thread;
    // nullptr when it was not opened from a path or the file changed size since.
    std::unique_ptr<QVZipArchive> reopen() const;
    const QList<Entry> &entries() const { return m_entries; }
    qint64 fileSize() const { return m_fileSize; }
    const Layout &layout() const { return m_layout; }
    // Where the central directory starts: an APK signing block ends right before it.
    quint64 centralDirectoryOffset() const { return m_layout.centralDirectoryOffset; }

    // First entry with exactly this name, or nullptr. Constant time.
    const Entry *find(const QString &name) const;
    // How many entries carry this name (more than one is ambiguous).
    int count(const QString &name) const { return m_index.contains(name) ? m_nameCounts.value(name, 1) : 0; }
    // Empty when the member's local header agrees with its directory entry as the platform
    // requires (signature, name, data-descriptor flag; CRC and sizes unless a descriptor
    // follows; the data ending before the directory), else what disagrees.
    QString localHeaderMismatch(const Entry &entry);
    // Offset of the member's data in the file (after its local header), -1 when the
    // local header is broken or the data would run past the end of the file.
    qint64 dataOffset(const Entry &entry);
    // The member's uncompressed bytes; null with error() set when it is larger than
    // maxSize, inflates past the plausible ratio, or does not inflate to its recorded size
    // and CRC.
    QByteArray read(const Entry &entry, qint64 maxSize);
    // Streams the member's uncompressed bytes into out; false with error() set when the
    // member is broken or too large, false alone when out refuses a write.
    bool extractTo(const Entry &entry, QIODevice &out, qint64 maxSize);
    // The same into any sink that takes pieces of at most 256 KB; a false from the sink
    // stops the read.
    bool stream(const Entry &entry, qint64 maxSize, const std::function<bool(const char *, qint64)> &sink);
    // The same for a signature check, which reads as the platform does: a CRC that differs
    // from the data is no failure (neither Android nor apksigner checks it) but is said in
    // crcMismatch; the size still must match.
    bool streamUncheckedCrc(const Entry &entry, qint64 maxSize, const std::function<bool(const char *, qint64)> &sink,
                            bool *crcMismatch);
    // Raw bytes of the file; null when the range lies outside it or is larger than the
    // directory may be.
    QByteArray readRange(quint64 offset, quint64 length);
    // The same into the caller's buffer of at least `length` bytes, allocating nothing.
    bool readInto(quint64 offset, char *out, quint64 length);
    // Raw bytes of the file fed to sink in pieces of at most 1 MB; false when the range
    // lies outside the file, a read fails or the sink refuses.
    bool feedRange(quint64 offset, quint64 length, const std::function<bool(const char *, qint64)> &sink);

private:
    bool fail(const QString &reason);
    bool readDirectory();
    bool findEndRecord(quint64 &eocdPos, QByteArray &eocd);
    template <typename Sink>
    bool inflateMember(const Entry &entry, qint64 maxSize, Sink &&sink, bool *crcMismatch = nullptr);

    std::unique_ptr<QIODevice> m_device;
    QString m_path; // empty when opened on a device
    QString m_error;
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;  // name -> first entry
    QHash<QString, int> m_nameCounts;   // only names seen more than once
    qint64 m_fileSize = 0;
    Layout m_layout;
};
