#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

// Writes a whole file as a save should. A regular file, or a name that does not exist
// yet, is replaced atomically (through a temporary file beside it), so a failed write
// leaves the old file whole. Anything else already there, a pipe, a device, a terminal,
// or a name the system makes such as /dev/stdout, cannot be replaced without harm: it is
// written in place, never created anew.
class QVOutputFile
{
public:
    // What to do with a pipe that no program reads from yet.
    enum class Pipe { WaitForReader, Refuse };

    // Null on success, otherwise why nothing or not everything was written.
    static QString write(const QString &path, const QByteArray &bytes, Pipe pipe = Pipe::WaitForReader);
    // The one atomic save: `fill` writes the new content into a temporary file beside `path`,
    // which then replaces it; `fill` returning false cancels, leaving the old file whole.
    // Null on success, otherwise why (a cancel gives the device's reason, or a generic one).
    static QString replace(const QString &path, const std::function<bool(QIODevice &out)> &fill);
    // True when both names reach one existing file: the same device and inode, links followed.
    static bool sameFile(const QString &a, const QString &b);
    // Why `output` may not be written: it is one of `inputs` under another name (a link, a
    // relative path), so writing it would destroy what is read. Null when it is none of them.
    static QString overwritesInput(const QString &output, const QStringList &inputs);
    // True when write() writes this path in place instead of replacing it.
    static bool writesInPlace(const QString &path);
};
