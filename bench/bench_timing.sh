# Sourced by the shell benchmarks: wall-clock medians and ratios. Set runs= first.
now() { date +%s%N; }
# Median wall time in ms of running "$@" $runs times.
median_ms() {
    local times=() i start
    for ((i = 0; i < runs; i++)); do
        start=$(now)
        "$@" >/dev/null 2>&1 || true
        times+=($((($(now) - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$((runs / 2 + 1))p" | awk '{ printf "%.1f", $1 / 1000 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
