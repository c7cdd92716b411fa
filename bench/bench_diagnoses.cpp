// Matching a log of a million lines against the knowledge base: the whole scan beside a
// bare pass over the same text (the floor), the main thread's share when the console's
// threaded matcher is fed, and a log in which every line is a candidate.
#include "diagnosis/diagnosis_base.h"
#include "diagnosis/diagnosis_scanner.h"
#include "diagnosis/log_diagnoser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kLines = 1000000;
constexpr qsizetype kPiece = 256 * 1024; // what one sink flush hands over in a flood

QString apktoolLikeLog(bool everyLineACandidate)
{
    QString text;
    text.reserve(qsizetype(kLines) * 70);
    for (int i = 0; i < kLines; ++i) {
        if (everyLineACandidate) {
            text += QStringLiteral("W: Could not decode attr value, using undecoded value instead: ns=android, name=x%1\n").arg(i);
            continue;
        }
        switch (i % 4) {
        case 0: text += QStringLiteral("I: Decoding file-resources... res/drawable-hdpi/ic_%1.png\n").arg(i); break;
        case 1: text += QStringLiteral("W: aapt: brut.common.BrutException: Could not extract resource: /prebuilt/linux/aapt_64\n"); break;
        case 2: text += QStringLiteral("\tat brut.androlib.res.decoder.ARSCDecoder.readEntry(ARSCDecoder.java:%1)\n").arg(i % 900); break;
        default: text += QStringLiteral("I: Copying unknown files... lib/arm64-v8a/libgame%1.so\n").arg(i); break;
        }
        // A few real failures along the way.
        if (i == kLines / 2)
            text += QStringLiteral("W: /p/res/values/strings.xml:4: error: Apostrophe not preceded by \\ (in Don't)\n");
    }
    text += QStringLiteral("Exception in thread \"main\" java.lang.OutOfMemoryError: Java heap space\n");
    return text;
}

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

template<typename Fn>
double best(int rounds, Fn &&fn)
{
    double b = 1e18;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        fn();
        b = std::min(b, ms(t));
    }
    return b;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc < 2) {
        out << "usage: bench_diagnoses DIAGNOSES.JSON\n";
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QString error;
    QElapsedTimer compile;
    compile.start();
    const auto base = QVDiagnosisBase::fromFile(path, &error);
    const double compileMs = ms(compile);
    if (!base) {
        out << "cannot read " << path << ": " << error << '\n';
        return 1;
    }

    int missed = 0;
    const auto verdict = [&missed](bool met) {
        missed += met ? 0 : 1;
        return met ? "met" : "MISSED";
    };
    out << "Diagnoses benchmark: " << base->entries().size() << " entries, "
        << kLines << " lines per log (best of 3)\n";
    out << QStringLiteral("  reading and compiling the base: %1 ms (off the main thread in the console)\n")
               .arg(compileMs, 0, 'f', 1);

    for (bool worst : {false, true}) {
        const QString log = apktoolLikeLog(worst);
        const double mb = double(log.size()) * 2 / 1e6;
        qsizetype lines = 0;
        const double floor = best(3, [&] { lines = QStringView(log).count(u'\n'); });
        int found = 0;
        const double scan = best(3, [&] {
            QVDiagnosisScanner scanner(base);
            scanner.openWindow(1);
            for (qsizetype i = 0; i < log.size(); i += kPiece)
                scanner.feed(QStringView(log).mid(i, kPiece));
            found = int(scanner.closeWindow(1, QString(), true).size());
        });
        // The console's way: pieces handed to the matcher's thread; the main thread only
        // queues them, and the diagnosis is ready once the thread has caught up.
        const QList<QString> pieces = [&] {
            QList<QString> list;
            for (qsizetype i = 0; i < log.size(); i += kPiece)
                list << log.mid(i, kPiece);
            return list;
        }();
        double feedMs = 0;
        const double threaded = best(3, [&] {
            QVLogDiagnoser diagnoser(path);
            diagnoser.openWindow(1);
            QElapsedTimer feed;
            feed.start();
            for (const QString &p : pieces)
                diagnoser.feed(p);
            feedMs = ms(feed);
            diagnoser.closeWindowAndWait(1, QString(), true);
        });
        out << (worst ? "  every line a candidate" : "  apktool-like log") << QStringLiteral(" (%1 MB, %2 lines, %3 found):\n")
                                                                                     .arg(mb, 0, 'f', 0)
                                                                                     .arg(lines)
                                                                                     .arg(found);
        // Goals: the scan within 10x of a bare pass over the text (so the matcher keeps up
        // with any tool's output), the main thread's share under a millisecond.
        out << QStringLiteral("    scan %1 ms; floor (one pass counting lines) %2 ms: %3x (goal <= 10x: %4)\n")
                   .arg(scan, 0, 'f', 1)
                   .arg(floor, 0, 'f', 1)
                   .arg(scan / floor, 0, 'f', 1)
                   .arg(QLatin1StringView(verdict(scan <= 10 * floor)));
        out << QStringLiteral("    threaded, from the first piece to the answer: %1 ms; main thread's share "
                              "(queueing %2 pieces): %3 ms (goal < 1 ms: %4)\n")
                   .arg(threaded, 0, 'f', 1)
                   .arg(pieces.size())
                   .arg(feedMs, 0, 'f', 3)
                   .arg(QLatin1StringView(verdict(feedMs < 1)));
    }
    out << missed << " goal(s) missed\n";
    return 0;
}
