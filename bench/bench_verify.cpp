// The in-process signature check of one APK, and the zip directory of very large archives:
// prints milliseconds for the runner script to set beside apksigner's.
// Usage: bench_verify APK [MIN-SDK]   |   bench_verify --members N
#include "apk/apk_verifier.h"
#include "apk/zip_archive.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

// Builds in memory a zip archive of `count` stored, empty members named res/raw/m0, res/raw/m1 and
// so on. All local headers come first, then the central directory, then the end record.
QByteArray emptyMembers(int count)
{
    QByteArray local, directory;
    // Appends the low `bytes` bytes of v, least significant first, as zip fields are laid out; v
    // 0x0102 with 2 bytes appends 0x02 then 0x01.
    auto le = [](QByteArray &b, quint64 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "res/raw/m" + QByteArray::number(i);
        // Where this member's local header starts; the directory entry records it in its last
        // field.
        const quint64 offset = quint64(local.size());
        local += QByteArray("PK\x03\x04", 4);
        for (int f : {10, 0, 0}) le(local, quint64(f), 2);
        for (int f = 0; f < 4; ++f) le(local, 0, 4);
        le(local, quint64(name.size()), 2); le(local, 0, 2);
        local += name;
        directory += QByteArray("PK\x01\x02", 4);
        for (int f : {20, 10, 0, 0}) le(directory, quint64(f), 2);
        for (int f = 0; f < 4; ++f) le(directory, 0, 4);
        le(directory, quint64(name.size()), 2);
        for (int f = 0; f < 4; ++f) le(directory, 0, 2);
        le(directory, 0, 4); le(directory, offset, 4);
        directory += name;
    }
    QByteArray end("PK\x05\x06", 4);
    // The count fields hold only 16 bits: 70000 members are recorded as 70000 & 0xffff = 4464.
    le(end, 0, 4); le(end, quint64(count) & 0xffff, 2); le(end, quint64(count) & 0xffff, 2);
    le(end, quint64(directory.size()), 4); le(end, quint64(local.size()), 4); le(end, 0, 2);
    return local + directory + end;
}

} // namespace

int main(int argc, char **argv)
{
    QTextStream out(stdout);
    if (argc >= 3 && QByteArray(argv[1]) == "--members") {
        const int count = QByteArray(argv[2]).toInt();
        const QByteArray bytes = emptyMembers(count);
        QElapsedTimer timer;
        // The timer starts after the bytes are built, so only opening the archive and the lookups
        // are timed.
        timer.start();
        auto *buffer = new QBuffer;
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        QVZipArchive zip;
        if (!zip.open(std::unique_ptr<QIODevice>(buffer)))
            return 1;
        int found = 0;
        // A lookup counts only when it returns the very entry listed, so a miss or a hit on
        // another entry of the same name lowers `found` and makes the exit code 1.
        for (const QVZipArchive::Entry &e : zip.entries())
            found += zip.find(e.name) == &e;
        out << timer.elapsed() << '\n';
        return found == count ? 0 : 1;
    }
    if (argc < 2)
        return 2;
    QVApkVerifier::Options options;
    if (argc >= 3)
        options.minSdk = QByteArray(argv[2]).toInt();
    QList<qint64> times;
    bool verified = false;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        verified = QVApkVerifier::verify(QString::fromLocal8Bit(argv[1]), options).verified;
        times << timer.nsecsElapsed() / 1000;
    }
    // Sorting five runs puts the median at index 2; microseconds over 1000 give milliseconds, so
    // runs of 4800, 4900, 5000, 5200 and 6100 µs print 5.0.
    std::sort(times.begin(), times.end());
    out << QString::number(double(times.at(2)) / 1000.0, 'f', 1) << (verified ? " verifies" : " does-not-verify") << '\n';
    // Exits 0 whether or not the APK verifies; the printed word carries the verdict of the last
    // run.
    return 0;
}
