#!/bin/sh
# Runs the log benchmark case by case (each in a fresh process, so peak memory is the
# case's own), first offscreen, then on a virtual X display with xterm as a peer.
# Exits non-zero when any goal was missed.
bin=$1
cases="seq apktool line tiny"
status=0

echo "== log view, offscreen =="
for c in $cases; do
    QT_QPA_PLATFORM=offscreen "$bin" "$c" || status=1
done

echo "== log view, Xvfb (xcb) =="
if command -v xvfb-run >/dev/null 2>&1; then
    for c in $cases; do
        xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$bin" --xterm "$c" || status=1
    done
else
    echo "xvfb-run not installed (scripts/install-deps.sh installs xvfb): Xvfb figures skipped"
    status=1
fi
exit $status
