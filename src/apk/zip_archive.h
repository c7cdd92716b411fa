#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

class QIODevice;

// Reads a zip archive's central directory and single members straight from the file.
// The archive is outside input: every length and offset is checked against the file
// before it is used, and a member is never inflated past the size the caller allows.
class QVZipArchive
{
public:
    struct Entry
    {
        QString name;
        quint16 method = 0; // 0 stored, 8 deflated
        quint32 crc = 0;
        quint64 compressedSize = 0;
        quint64 size = 0;
        quint64 localHeaderOffset = 0;
    };

    // False, with the reason in error(), when the file is no readable zip archive.
    bool open(const QString &path);
    QString error() const { return m_error; }
    const QList<Entry> &entries() const { return m_entries; }
    qint64 fileSize() const { return m_fileSize; }
    // Where the central directory starts: an APK signing block ends right before it.
    quint64 centralDirectoryOffset() const { return m_cdOffset; }

    // First entry with exactly this name, or nullptr.
    const Entry *find(const QString &name) const;
    // Offset of the member's data in the file (after its local header), -1 when the
    // local header is broken or the data would run past the end of the file.
    qint64 dataOffset(const Entry &entry);
    // The member's uncompressed bytes; null with error() set when it is larger than
    // maxSize, uses another method, or does not inflate to its recorded size and CRC.
    QByteArray read(const Entry &entry, qint64 maxSize);
    // Streams the member's uncompressed bytes into out; false with error() set when the
    // member is broken or too large, false alone when out refuses a write.
    bool extractTo(const Entry &entry, QIODevice &out, qint64 maxSize);
    // Raw bytes of the file; null when the range lies outside it.
    QByteArray readRange(quint64 offset, quint64 length);

private:
    bool fail(const QString &reason);
    bool readDirectory();
    // Streams the member's bytes to sink in pieces; false with error() set on any fault.
    template <typename Sink>
    bool inflateMember(const Entry &entry, qint64 maxSize, Sink &&sink);

    QFile m_file;
    QString m_error;
    QList<Entry> m_entries;
    qint64 m_fileSize = 0;
    quint64 m_cdOffset = 0;
};
