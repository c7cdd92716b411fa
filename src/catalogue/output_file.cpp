/*
 * Writes whole files in one of two ways: by atomic replacement through QSaveFile, or by writing
 * into something already open, such as a pipe, a device or a name the system makes. write() asks
 * writesInPlace() which way a path goes. The in-place branch opens without creating anything and
 * writes in a loop, with SIGPIPE held back by SigPipeBlocked, and it returns any failure as text.
 * sameFile() and overwritesInput() compare paths by device and inode, so an output that is one of
 * the inputs can be refused before anything is written.
 */
#include "catalogue/output_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A pipe whose reader has gone must give EPIPE here, not end the whole program.
class SigPipeBlocked
{
public:
    // Blocks SIGPIPE for the calling thread only and keeps the previous mask to restore. It first
    // notes whether a SIGPIPE was already pending, so the destructor will not swallow one it did
    // not cause.
    SigPipeBlocked()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &m_old);
    }
    ~SigPipeBlocked()
    {
        // A failed write to a pipe with no reader leaves SIGPIPE pending on this thread. Taking it
        // with a zero timeout before the mask is restored keeps it from being delivered then; one
        // that was pending beforehand is left alone.
        if (m_raised && !m_wasPending) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec none{0, 0};
            sigtimedwait(&pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    void raised() { m_raised = true; }

private:
    sigset_t m_old;
    bool m_wasPending = false;
    bool m_raised = false;
};

QString writeInPlace(const QString &path, const QByteArray &bytes, QVOutputFile::Pipe pipe)
{
    const QByteArray name = QFile::encodeName(path);
    // There is no O_CREAT: this branch only writes into something that exists, and a name that has
    // vanished fails with ENOENT instead of becoming a new regular file.
    int flags = O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY;
    // Opening a FIFO for writing normally waits for a reader; with O_NONBLOCK the open fails at
    // once with ENXIO when none is there, and the check below turns that into a readable reason.
    if (pipe == QVOutputFile::Pipe::Refuse)
        flags |= O_NONBLOCK;
    int fd;
    do {
        fd = ::open(name.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENXIO)
            return QStringLiteral("no program is reading from it");
        return systemError(errno);
    }
    // Once the open has succeeded, the flag is cleared so that writes block as usual instead of
    // stopping with EAGAIN when a pipe is full.
    if (flags & O_NONBLOCK)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    QString error;
    {
        SigPipeBlocked guard;
        qsizetype done = 0;
        // write() may take fewer bytes than asked, as pipes and terminals often do, so the loop
        // resumes at done until every byte is written; EINTR simply retries.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (errno == EPIPE)
                    guard.raised();
                // A write that returns 0 sets no errno of its own, so it is reported as EIO.
                error = systemError(n < 0 ? errno : EIO);
                break;
            }
            done += n;
        }
    }
    // A close error counts only when writing itself went well, and EINTR from close is not
    // reported.
    if (::close(fd) != 0 && error.isNull() && errno != EINTR)
        error = systemError(errno);
    return error;
}

} // namespace

bool QVOutputFile::writesInPlace(const QString &path)
{
    QString p = QFileInfo(path).absoluteFilePath();
    // Follows up to 40 links by hand, so that a link to a pipe or to /dev/stdout is written
    // through rather than replaced by a regular file; running out of hops falls back to replacing.
    for (int hops = 0; hops < 40; ++hops) {
        // Names the system makes up (/dev/stdout, /dev/fd/N, /proc/self/fd/N) stand for
        // something already open: replacing what they resolve to would cut it off.
        if (p.startsWith(u"/dev/") || p.startsWith(u"/proc/"))
            return true;
        struct stat st;
        // A name that does not exist yet is replaced, which here means created atomically.
        if (::lstat(QFile::encodeName(p).constData(), &st) != 0)
            return false;
        // When the name is not a link, a regular file is replaced and anything else (FIFO, device,
        // socket, folder) is written in place.
        if (!S_ISLNK(st.st_mode))
            return !S_ISREG(st.st_mode);
        char link[4096];
        const ssize_t n = ::readlink(QFile::encodeName(p).constData(), link, sizeof link);
        // A link target that fills the whole buffer may have been cut short, so it is not
        // followed.
        if (n <= 0 || size_t(n) == sizeof link)
            return false;
        // A relative link resolves against the link's own folder: /a/b/out pointing to ../x/y
        // gives /a/x/y.
        p = QDir::cleanPath(QDir(QFileInfo(p).absolutePath()).absoluteFilePath(QFile::decodeName(QByteArray(link, n))));
    }
    return false;
}

QString QVOutputFile::write(const QString &path, const QByteArray &bytes, Pipe pipe)
{
    if (writesInPlace(path))
        return writeInPlace(path, bytes, pipe);
    return replace(path, [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); });
}

QString QVOutputFile::replace(const QString &path, const std::function<bool(QIODevice &out)> &fill)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // If fill fails, the reason is the device's own error when it has one, and cancelWriting()
    // discards the temporary file so the old file stays untouched.
    if (!fill(file)) {
        const QString why = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("not written");
        file.cancelWriting();
        return why;
    }
    // commit() puts the temporary file in place of path only now, after fill has written it all.
    if (!file.commit())
        return file.errorString();
    return QString();
}

bool QVOutputFile::sameFile(const QString &a, const QString &b)
{
    // An empty name never matches, not even another empty one.
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat first {}, second {};
    // stat() follows links, so out.apk and a link to it compare equal, while a name that does not
    // exist fails stat and so matches nothing.
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

QString QVOutputFile::overwritesInput(const QString &output, const QStringList &inputs)
{
    // Only the first input that matches is named in the message.
    for (const QString &input : inputs)
        if (sameFile(output, input))
            return QCoreApplication::translate("QVOutputFile", "%1 is the input %2 itself; writing it would destroy "
                                                               "what is read. Choose another output.")
                .arg(output, input);
    return QString();
}
