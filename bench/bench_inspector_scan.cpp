// The inspector's scan against the bare tool runs it is made of, measured in the same run,
// and the longest stall of the main thread while the real tab scans.
#include "bench_stats.h"
#include "catalogue/catalogue_setup.h"
#include "catalogue/command.h"
#include "catalogue/wrask_utils.h"
#include "inspector/app_info_view_controller.h"
#include "inspector/inspector_scan.h"
#include "process/process_run.h"
#include "text/unzip_command.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Runs a program to its end and returns the wall time in ms.
double timed(const QString &program, const QStringList &args)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
    p.readAllStandardOutput();
    return t.nsecsElapsed() / 1e6;
}

struct Overhead
{
    double scan = 0, captureFloor = 0, directFloor = 0;
};

Overhead measureOverhead(const QString &apk, int rounds)
{
    const QString command = QVInspectorScan::prepareCommand(apk);
    // What the tab asks for: the catalogue's badging command, every fact, the icon.
    const QVInspectorScan::Request request{apk, command, QVApkFacts::Tools::fromCatalogue(), true, {},
                                           QStringLiteral("aapt")};
    const QVInspectorScan::Result probe = QVInspectorScan::scan(request);
    const QString member = probe.icon.member;
    const QString aapt = QVWraskUtils::toolPath(QVTool::Aapt);

    QList<double> scan, captureFloor, directFloor;
    for (int i = 0; i < rounds; ++i) {
        // Interleaved, so drifting load hits all three alike.
        QElapsedTimer t;
        t.start();
        const QVInspectorScan::Result r = QVInspectorScan::scan(request);
        scan << t.nsecsElapsed() / 1e6;
        if (r.icon.bytes.isEmpty())
            std::fprintf(stderr, "scan read no icon\n");
        // The same two captured commands, with nothing of ours around them.
        t.restart();
        const QString report = QVProcessRun::run(QVProcessCommand::shellLine(command)).outText();
        const QByteArray icon = QVProcessRun::run(QVProcessCommand::shellLine(QVUnzipCommand::readMember(apk, member))).out;
        captureFloor << t.nsecsElapsed() / 1e6;
        if (report.isEmpty() || icon.isEmpty())
            std::fprintf(stderr, "bare run read nothing\n");
        directFloor << timed(aapt, {QStringLiteral("dump"), QStringLiteral("badging"), apk})
                + timed(QStringLiteral("unzip"), {QStringLiteral("-p"), apk, member});
    }
    return {median(scan), median(captureFloor), median(directFloor)};
}

struct Stalls
{
    double duringScans = 0; // longest tick gap while the tab scans
    double idle = 0;        // longest tick gap over as long a time with nothing to do
    double startCall = 0;   // longest time scanInfo() itself held the main thread
};

// Longest gap between ticks of a 5 ms timer while the tab scans, over several scans,
// beside the same measure on an idle event loop (the machine's own scheduling noise).
Stalls measureStalls(const QString &apk, int scans)
{
    AppInfoViewController tab;
    tab.resize(800, 560);
    tab.show();
    // The window's first layout and paint are not the scan's; let them pass first.
    {
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }
    Stalls stalls;
    double *worst = &stalls.duringScans;
    QElapsedTimer clock;
    QTimer tick;
    tick.setInterval(5);
    qint64 last = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        *worst = std::max(*worst, (now - last) / 1e6);
        last = now;
    });
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < scans; ++i) {
        QEventLoop loop;
        QObject::connect(&tab, &AppInfoViewController::scanFinished, &loop, &QEventLoop::quit);
        tab.filePath()->setText(apk);
        clock.start();
        last = 0;
        tick.start();
        QElapsedTimer call;
        call.start();
        tab.scanInfo();
        stalls.startCall = std::max(stalls.startCall, call.nsecsElapsed() / 1e6);
        loop.exec();
        // One more tick so the work done when the scan ended is counted too.
        QEventLoop after;
        QTimer::singleShot(20, &after, &QEventLoop::quit);
        after.exec();
        tick.stop();
    }

    worst = &stalls.idle;
    QEventLoop idle;
    QTimer::singleShot(int(total.elapsed()), &idle, &QEventLoop::quit);
    clock.start();
    last = 0;
    tick.start();
    idle.exec();
    tick.stop();
    return stalls;
}

} // namespace

int main(int argc, char *argv[])
{
    // The offscreen platform warns on every window resize; that says nothing here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (!msg.contains(u"propagateSizeHints"))
            std::fprintf(stderr, "%s%s\n", type >= QtWarningMsg ? "warning: " : "", qPrintable(msg));
    });
    QApplication app(argc, argv);
    QVWraskUtils::setResourceFolder(QStringLiteral(APKDESK_RESOURCES_DIR));
    QVCatalogueSetup::run();
    const QString fixtures = QStringLiteral(APKDESK_FIXTURES_DIR);

    std::printf("Inspector scan (median of 30 interleaved rounds)\n");
    bool ok = true;
    for (const char *name : {"hello.apk", "adaptive.apk"}) {
        const QString apk = fixtures + QLatin1Char('/') + QLatin1StringView(name);
        const Overhead o = measureOverhead(apk, 30);
        const double overhead = (o.scan / o.captureFloor - 1) * 100;
        const bool goal = std::string_view(name) != "hello.apk" || overhead <= 10;
        ok = ok && goal;
        std::printf("  %-13s scan %7.2f ms | bare tool run (aapt dump badging + unzip -p of the icon) %7.2f ms -> overhead %+5.1f %%%s"
                    "\n                tools started without a shell, for information: %7.2f ms (scan %.2fx)\n",
                    name, o.scan, o.captureFloor, overhead,
                    std::string_view(name) == "hello.apk" ? (goal ? " (goal <= 10 %: met)" : " (goal <= 10 %: MISSED)")
                                                          : " (adaptive icon: + archive listing, for information)",
                    o.directFloor, o.scan / o.directFloor);
    }

    const Stalls stalls = measureStalls(fixtures + QStringLiteral("/hello.apk"), 20);
    ok = ok && stalls.duringScans < 50;
    std::printf("  longest main-thread stall during 20 scans in the tab: %.1f ms (goal < 50 ms: %s; 5 ms timer)\n"
                "                same timer on an idle event loop as long, for the machine's noise: %.1f ms;"
                " scanInfo() call itself: %.2f ms\n",
                stalls.duringScans, stalls.duringScans < 50 ? "met" : "MISSED", stalls.idle, stalls.startCall);
    return ok ? 0 : 1;
}
