#!/bin/sh
# Runs each fuzz target for a bounded time from its seed corpus.
#   fuzz/run.sh BUILD_DIR SECONDS JOBS TARGET...
# New inputs go to a scratch corpus in BUILD_DIR/fuzz-work, findings to
# BUILD_DIR/fuzz-findings. Prints libFuzzer's closing lines per target and
# fails when any target found something.
set -u
build=$1 seconds=$2 jobs=$3
shift 3
src=$(cd "$(dirname "$0")" && pwd)
work=$build/fuzz-work
findings=$build/fuzz-findings
mkdir -p "$work" "$findings"

run() {
    target=$1
    mkdir -p "$work/$target"
    case $target in
    # A few dozen inputs a second: long responses from the start, or never.
    http_fuzzer) extra=-len_control=0 ;;
    *) extra= ;;
    esac
    # -timeout: one input may take the http target's shortened time-outs, never more.
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/$target-" $extra \
        "$work/$target" "$src/corpus/$target" >"$work/$target.log" 2>&1
    echo $? >"$work/$target.rc"
}

# At most JOBS targets at a time, each on a core of its own.
running=0
for target in "$@"; do
    run "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
done
wait

status=0
for target in "$@"; do
    log=$work/$target.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: ${runs:-?} inputs in ${seconds}s"
    grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs' "$log" | sed 's/^/  /'
    if [ "$(cat "$work/$target.rc")" != 0 ]; then
        status=1
        echo "  FAILED, see $log and $findings:"
        grep -E 'ERROR|property broken|SUMMARY|Test unit written' "$log" | head -20 | sed 's/^/  /'
    fi
done
exit $status
