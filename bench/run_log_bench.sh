#!/bin/sh
# Runs the log benchmark case by case (each in a fresh process, so peak memory is the
# case's own), first offscreen, then on a virtual X display with xterm as a peer, and
# ends with a count of missed goals. Exits 0 either way so that the other benchmarks of
# `make bench` still run; the figures are what matters.
bin=$1
cases="seq apktool line tiny"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

echo "== log view, offscreen =="
for c in $cases; do
    QT_QPA_PLATFORM=offscreen "$bin" "$c" 2>/dev/null | tee -a "$out"
done

echo "== log view, Xvfb (xcb) =="
if command -v xvfb-run >/dev/null 2>&1; then
    for c in $cases; do
        xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$bin" --xterm "$c" 2>/dev/null \
            | tee -a "$out"
    done
else
    echo "xvfb-run is missing (scripts/install-deps.sh installs xvfb): no Xvfb figures"
fi

missed=$(grep -o MISS "$out" | wc -l)
echo "log view: $missed goal(s) missed"
exit 0
