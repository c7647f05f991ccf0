#!/bin/bash
# What reading a large history costs: skimlet chart over one item of
# 1,000,000 runs (SVG and PNG: time, peak memory, file size), skimlet report
# over 1,000 items x 100 runs, and the --report refresh after a 1,000-item
# run (the run with --report less the same run without it). The histories are
# generated into a temporary directory with Python's sqlite3.
#
#   bench/views.sh BUILD_DIR        (a build of the project, e.g. build)
set -euo pipefail

BUILD=$(cd "${1:?usage: bench/views.sh BUILD_DIR}" && pwd)
SKIMLET=$BUILD/cli/skimlet
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# A schema made by the command itself: one run of one item on a closed port.
schema() {
    "$SKIMLET" --item http://127.0.0.1:9/ a b c --history "$1" >/dev/null 2>&1 || true
    python3 - "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("DELETE FROM skimlet_outcomes"); db.execute("DELETE FROM skimlet_runs"); db.commit()
PY
}

# ITEMS x RUNS outcomes: prices that wander, a gap every 97th run, a failure
# every 101st.
fill() {
    python3 - "$1" "$2" "$3" <<'PY'
import sqlite3, sys, math
path, items, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
db = sqlite3.connect(path)
start = 1_800_000_000_000
db.executemany("INSERT INTO skimlet_runs (id, time_ms, shard, shards) VALUES (?, ?, 0, 1)",
               ((r + 1, start + r * 60_000) for r in range(runs)))
def rows():
    for r in range(runs):
        for i in range(items):
            url = "http://127.0.0.1:8080/quote/%d?a=1&b=2" % i
            if (r + i) % 101 == 0:
                yield (r + 1, i, url, "error", 503, "Service Unavailable", None, None, None)
            elif (r + i) % 97 == 0:
                yield (r + 1, i, url, "ok", None, None, b"sold out", None, None)
            else:
                n = round(1000 + i + 50 * math.sin(r / 500.0) + (r * 7919 % 13), 2)
                yield (r + 1, i, url, "ok", None, None, ("%.2f" % n).encode(), None, n)
db.executemany("INSERT INTO skimlet_outcomes (run, item, url, status, code, reason, value, text, "
               "number) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows())
db.commit()
PY
}

# Wall seconds, CPU seconds (user and system) and peak resident memory of a
# command, the best of three by wall time; its exit status is its own business
# here. On a busy machine the CPU seconds tell more than the wall time.
measure() {
    local best=""
    for _ in 1 2 3; do
        /usr/bin/time -o "$WORK/time" -f "%e %M %U %S" "$@" >/dev/null 2>&1 || true
        if [ -z "$best" ] || awk -v a="$(tail -1 "$WORK/time" | cut -d' ' -f1)" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
            best=$(tail -1 "$WORK/time")
        fi
    done
    echo "$best" | awk '{printf "%6.2f s wall  %6.2f s CPU  %7.1f MB peak\n", $1, $3 + $4, $2 / 1024}'
}

echo "== skimlet chart: one item, 1,000,000 runs"
schema "$WORK/long.db"
fill "$WORK/long.db" 1 1000000
printf '%-44s ' "SVG (goal <= 2 s, <= 5 MB)"; measure "$SKIMLET" chart "$WORK/long.db" --item 0 -o "$WORK/long.svg"
printf '%-44s %s\n' "SVG size" "$(du -k "$WORK/long.svg" | cut -f1) KiB"
printf '%-44s ' "PNG"; measure "$SKIMLET" chart "$WORK/long.db" --item 0 -o "$WORK/long.png"

echo "== skimlet report: 1,000 items x 100 runs"
schema "$WORK/wide.db"
fill "$WORK/wide.db" 1000 100
printf '%-44s ' "report (goal <= 2 s, <= 200 MB)"; measure "$SKIMLET" report "$WORK/wide.db" -o "$WORK/site"
printf '%-44s %s\n' "report size" "$(du -sk "$WORK/site" | cut -f1) KiB in $(ls "$WORK/site" | wc -l) files"

echo "== --report after a run of 1,000 items (pages on a closed port)"
items=()
for i in $(seq 0 999); do items+=(--item "http://127.0.0.1:9/quote/$i" a b c); done
cp "$WORK/wide.db" "$WORK/run.db"
printf '%-44s ' "run with --history"; measure "$SKIMLET" "${items[@]}" --history "$WORK/run.db"
printf '%-44s ' "run with --history --report"; measure "$SKIMLET" "${items[@]}" --history "$WORK/run.db" --report "$WORK/site2"
