// How fast tool output reaches the screen: one case per process (so peak memory is the
// case's own), streamed by the real runner through the log sink into the real log view,
// each figure printed beside the floor measured in the same run: the same command with
// its output sent to /dev/null.
#include "bench_stats.h"
#include "catalogue/wrask_utils.h"
#include "console/log_view.h"
#include "process/task_utils.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <ctime>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

struct Case
{
    const char *key;
    const char *label;
    const char *command;
    double goalRatio;
};

const Case kCases[] = {
    {"seq", "seq 1e6", "seq 1 1000000", 10},
    {"apktool", "apktool-like 300k lines",
     "yes 'I: Decoding file-resources from resources.arsc...' | head -n 300000", 10},
    {"line", "20 MB single line", "head -c 20000000 /dev/zero | tr '\\0' x", 3},
    {"tiny", "20,000 tiny writes", "i=0; while [ $i -lt 20000 ]; do echo $i; i=$((i+1)); done", 2},
};

constexpr int kRuns = 3;
constexpr double kStallGoalMs = 50;
// One frame at 60 Hz: no turn of the event loop may keep the main thread longer.
constexpr double kBusyGoalMs = 16;
constexpr double kFixedMemoryMb = 80;

// Wall time of a program run to its end, in seconds; -1 when it cannot start.
double timeProgram(const std::vector<QByteArray> &argv)
{
    std::vector<char *> args;
    for (const QByteArray &a : argv)
        args.push_back(const_cast<char *>(a.constData()));
    args.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return timer.nsecsElapsed() / 1e9;
}

double peakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// CPU time of the calling thread: tells a stall of ours from a thread the OS did not run.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').first().toDouble() : -1;
}

struct Streamed
{
    double seconds = 0;
    double longestStallMs = 0;  // wall time between two ticks of the 5 ms timer
    double busyInLongestMs = 0; // of which the main thread ran
    double longestBusyMs = 0;   // main-thread CPU time in one turn of the event loop
    bool complete = false;
};

// The longest a turn of the event loop kept the main thread: its CPU time from one turn's
// start to the next one's (the event dispatcher says when it is about to wait and when it
// goes on without waiting; waiting costs no CPU time). CPU time rather than wall time, so
// that other work on the machine does not count as ours.
class BusyProbe
{
public:
    BusyProbe()
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        m_connections[0] = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] { turn(); });
        m_connections[1] = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { turn(); });
    }
    ~BusyProbe()
    {
        for (const auto &c : m_connections)
            QObject::disconnect(c);
    }
    double longestMs()
    {
        turn();
        return m_longest;
    }

private:
    void turn()
    {
        const double now = threadCpuMs();
        m_longest = std::max(m_longest, now - m_turnStart);
        m_turnStart = now;
    }
    QMetaObject::Connection m_connections[2];
    double m_turnStart = threadCpuMs();
    double m_longest = 0;
};

// From the start of the run until the end marker is in the view and painted.
Streamed streamIntoView(QVLogView &view, const QString &command)
{
    view.clear();
    Streamed result;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    double lastCpu = threadCpuMs();
    auto noteGap = [&](double wallMs, double cpuMs) {
        if (wallMs > result.longestStallMs) {
            result.longestStallMs = wallMs;
            result.busyInLongestMs = cpuMs;
        }
    };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = threadCpuMs();
        noteGap((now - lastTick) / 1e6, cpu - lastCpu);
        lastTick = now;
        lastCpu = cpu;
    });

    QEventLoop loop;
    quint64 runId = 0;
    const auto connection = QObject::connect(QVTaskUtils::events(), &QVTaskEvents::taskFinished,
                                             [&](quint64 id) { if (id == runId) loop.quit(); });
    std::optional<BusyProbe> busy;
    busy.emplace();
    clock.start();
    ticker.start();
    runId = QVTaskUtils::runTaskWithScript(command, QVWraskUtils::splitEndTag());
    loop.exec();
    // The end marker is in; the view may still be laying out its last slices.
    while (view.isCatchingUp())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    view.viewport()->repaint();
    const qint64 end = clock.nsecsElapsed();
    result.longestBusyMs = busy->longestMs();
    busy.reset();
    ticker.stop();
    QObject::disconnect(connection);

    result.seconds = end / 1e9;
    noteGap((end - lastTick) / 1e6, threadCpuMs() - lastCpu);
    // From the model, not text(): a copy of the whole log would count as ours in the peak.
    const QVLogText &text = view.model().text();
    const QString tag = QVWraskUtils::splitEndTag();
    result.complete = text.mid(text.size() - tag.size(), tag.size()) == tag
                      && view.paintedEnd() == text.size()
                      && view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum();
    return result;
}

const char *verdict(bool ok)
{
    return ok ? "PASS" : "MISS";
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool withTerminal = args.contains(QStringLiteral("--xterm"));
    const Case *chosen = nullptr;
    for (const Case &c : kCases) {
        if (args.contains(QLatin1String(c.key)))
            chosen = &c;
    }
    if (!chosen) {
        std::fprintf(stderr, "usage: bench_log_view [--xterm] seq|apktool|line|tiny\n");
        return 2;
    }
    const QString command = QString::fromUtf8(chosen->command);
    const QByteArray platform = QGuiApplication::platformName().toUtf8();

    QVLogView view;
    view.resize(900, 600);
    view.show();
    while (!view.windowHandle() || !view.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QVTaskUtils::setLogArea(&view);

    // What the same command costs with no one reading its output, and how much it writes.
    const QByteArray floorCommand = "{ " + command.toUtf8() + "\n} > /dev/null";
    std::vector<double> floors;
    std::vector<double> ours;
    Streamed worst;
    bool complete = true;
    qsizetype characters = 0;
    for (int i = 0; i < kRuns; ++i) {
        floors.push_back(timeProgram({"/bin/sh", "-c", floorCommand}));
        const Streamed run = streamIntoView(view, command);
        ours.push_back(run.seconds);
        if (run.longestStallMs > worst.longestStallMs) {
            worst.longestStallMs = run.longestStallMs;
            worst.busyInLongestMs = run.busyInLongestMs;
        }
        worst.longestBusyMs = std::max(worst.longestBusyMs, run.longestBusyMs);
        complete = complete && run.complete;
        characters = view.model().size();
    }
    const double floor = median(floors);
    const double our = median(ours);
    const double ratio = our / floor;
    const double rss = peakRssMb();
    const double limit = 2.0 * characters / (1024 * 1024) + kFixedMemoryMb;

    bool ok = complete;
    const bool fast = ratio <= chosen->goalRatio;
    const double stall = worst.longestStallMs;
    const bool smooth = stall <= kStallGoalMs;
    const bool responsive = worst.longestBusyMs <= kBusyGoalMs;
    const bool lean = rss >= 0 && rss <= limit;
    ok = ok && fast && smooth && responsive && lean;
    std::printf("%s [%s]: ours %.3f s, floor %.3f s, ratio %.1f (goal <= %g) %s%s\n", chosen->label,
                platform.constData(), our, floor, ratio, chosen->goalRatio, verdict(fast),
                complete ? "" : " (INCOMPLETE: end not shown)");
    std::printf("%s [%s]: longest main-thread busy stretch %.1f ms CPU in one event-loop turn (goal <= %g) %s;"
                " longest wall-clock stall %.1f ms (goal <= %g) %s, main thread ran %.1f ms of it;"
                " load average %.1f on %d cores\n",
                chosen->label, platform.constData(), worst.longestBusyMs, kBusyGoalMs, verdict(responsive), stall,
                kStallGoalMs, verdict(smooth), worst.busyInLongestMs, loadAverage(), QThread::idealThreadCount());
    std::printf("%s [%s]: peak RSS %.1f MB for %lld characters (goal <= %.1f MB) %s\n", chosen->label,
                platform.constData(), rss, static_cast<long long>(characters), limit, verdict(lean));

    if (withTerminal) {
        const double terminal =
            timeProgram({"xterm", "-e", "sh", "-c", command.toUtf8()});
        std::printf("%s [%s]: peer xterm %.3f s, ours %.3f s\n", chosen->label, platform.constData(),
                    terminal, our);
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
