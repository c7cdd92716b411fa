/*
 * Times QVStringUtils' encoding to escapes and decoding back on 64 MB of seeded random text, each
 * beside a memcpy of the same bytes. It then times the converter tab's two buttons, from the click
 * to the painted result. Every measure checks its output against a result computed outside the
 * timing and prints one line with its goal. main returns 0 whatever they say, so only the closing
 * summary line tells whether every goal was met.
 */
#include "unicode/string_utils.h"
#include "unicode/unicode_view_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

// Codec throughput on 64 MB of mixed text beside a plain copy of the same bytes, and the
// time the converter tab takes to convert 1 MB and show it.
namespace {

constexpr double kMB = 1024.0 * 1024.0;

// ASCII words and line feeds, CJK, emoji (surrogate pairs): what people paste.
QString mixedText(qsizetype units, quint32 seed)
{
    QRandomGenerator rng(seed);
    QString text;
    text.reserve(units + 2);
    static const char16_t cjk[] = u"中文字符串测试转换编码解码应用程序";
    while (text.size() < units) {
        // Half the draws add a word, a quarter a run of one to six CJK characters, a quarter one
        // emoji.
        switch (rng.bounded(4)) {
        case 0:
        case 1:
            // Words of 2 to 10 letters; one separator in ten is a line feed.
            for (int i = 0, n = 2 + int(rng.bounded(9)); i < n; ++i)
                text.append(QChar(char16_t(u'a' + rng.bounded(26))));
            text.append(rng.bounded(10) == 0 ? QChar(u'\n') : QChar(u' '));
            break;
        case 2:
            for (int i = 0, n = 1 + int(rng.bounded(6)); i < n; ++i)
                text.append(QChar(cjk[rng.bounded(int(std::size(cjk) - 1))]));
            break;
        default: {
            // One of 64 code points from U+1F600 up, each taking two UTF-16 units.
            const char32_t emoji = U'\U0001F600' + rng.bounded(64);
            text.append(QString::fromUcs4(&emoji, 1));
            break;
        }
        }
    }
    // The last append may run past `units`; truncating may leave the first half of a surrogate
    // pair at the end.
    text.truncate(units);
    return text;
}

// Best of a few runs: the machine is shared, the best run is the least disturbed one.
double bestSeconds(int runs, const std::function<void()> &work)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

bool throughput(const char *what, const QString &input, const std::function<QString(const QString &)> &convert,
                const QString &expected)
{
    // Two bytes per UTF-16 unit; the copy baseline moves the same number of bytes between two
    // buffers.
    const qsizetype bytes = input.size() * qsizetype(sizeof(char16_t));
    std::vector<char> from(bytes, 1), to(bytes);
    std::memcpy(from.data(), input.constData(), bytes);
    const double copy = bestSeconds(3, [&] { std::memcpy(to.data(), from.data(), bytes); });
    QString result;
    // Only the last run's result is compared on the next line.
    const double conv = bestSeconds(3, [&] { result = convert(input); });
    const bool correct = result == expected;
    // 64 MiB converted in 0.2 s give 320 MB/s, which meets the 300 MB/s goal only if the result is
    // also right.
    const double mbps = bytes / kMB / conv;
    const double copyMbps = bytes / kMB / copy;
    const bool ok = correct && mbps >= 300.0;
    std::printf("%-34s %7.1f MB input  %8.1f MB/s  (plain copy %8.1f MB/s, %4.1f%% of it)  goal >= 300 MB/s  %s%s\n",
                what, bytes / kMB, mbps, copyMbps, 100.0 * mbps / copyMbps, ok ? "OK" : "MISSED",
                correct ? "" : " (WRONG RESULT)");
    return ok;
}

// From the click to the result painted in the other area.
bool tabRound(const char *what, UnicodeViewController &tab, QPushButton *button, QVTextArea *into,
              const QString &expected)
{
    QSignalSpy written(&tab, &UnicodeViewController::areaWritten);
    QElapsedTimer t;
    t.start();
    button->click();
    if (!written.wait(60000))
        return false;
    // Painting synchronously makes the measured time include drawing the result.
    into->viewport()->repaint();
    const double ms = t.nsecsElapsed() / 1e6;
    const bool correct = into->text() == expected;
    const bool ok = correct && ms < 300.0;
    std::printf("%-34s %7.1f ms  goal < 300 ms  %s%s\n", what, ms, ok ? "OK" : "MISSED",
                correct ? "" : " (WRONG RESULT)");
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    bool ok = true;

    const QString text = mixedText(qsizetype(32) * 1024 * 1024, 1); // 64 MB of UTF-16
    // Computed once, untimed; the timed encode must reproduce it.
    const QString encoded = QVStringUtils::convertUnicodeFrom(text);
    ok &= throughput("encode mixed text", text, QVStringUtils::convertUnicodeFrom, encoded);
    // 64 MB of escapes: the encoded form of the first 64/12 MB of the text.
    const qsizetype escapedUnits = text.size() / 6;
    const QString escapedInput = encoded.left(escapedUnits * 6);
    ok &= throughput("decode escapes", escapedInput, QVStringUtils::convertToUnicodeWith, text.left(escapedUnits));
    ok &= throughput("decode mixed text (few escapes)", text, QVStringUtils::convertToUnicodeWith, text);

    UnicodeViewController tab;
    tab.resize(900, 640);
    tab.show();
    const QString oneMB = mixedText(1024 * 1024, 2); // 1 M UTF-16 units
    const QString oneMBEscaped = QVStringUtils::convertUnicodeFrom(oneMB);
    auto *toUnicode = tab.findChild<QPushButton *>(QStringLiteral("toUnicodeButton"));
    auto *fromUnicode = tab.findChild<QPushButton *>(QStringLiteral("fromUnicodeButton"));
    // The 1 M units go into the target area, and toUnicodeButton is expected to write their
    // escapes into the source area.
    tab.targetArea()->setText(oneMB);
    // Lets the area take in its new text before the timer starts, so that work is not counted.
    QApplication::processEvents();
    ok &= tabRound("tab: encode 1 M units and show", tab, toUnicode, tab.sourceArea(), oneMBEscaped);
    // Replacing the target's text means a right result at the end can only come from the decode
    // itself.
    tab.targetArea()->setText(QStringLiteral("x"));
    QApplication::processEvents();
    ok &= tabRound("tab: decode 6 M escapes and show", tab, fromUnicode, tab.targetArea(), oneMB);

    std::printf("unicode benchmark: %s\n", ok ? "all goals met" : "some goals MISSED");
    return 0;
}
