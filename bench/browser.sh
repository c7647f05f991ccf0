#!/bin/bash
# skimlet --browser on pages whose value a script puts in 300 ms after load,
# against a shell loop of `chromium --headless --dump-dom URL`, one browser per
# page; and the memory of a long run.
#
#   bench/browser.sh              50 pages of about 100 KB: wall, CPU, values
#                                 right, peak memory of the whole process tree
#   bench/browser.sh long         500 pages in one run: memory of the
#                                 process tree at the same place of each
#                                 browser's life (see below)
#
# SKIMLET names the command (default build/cli/skimlet of this tree; build it
# first: cmake --build build --target skimlet_cli), LOOP=0 leaves the loop out. The
# pages are served by python3's http.server on 127.0.0.1, which ends with the
# script or after 15 minutes.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SKIMLET=${SKIMLET:-$ROOT/build/cli/skimlet}
CHROMIUM=${SKIMLET_BROWSER:-/usr/lib/chromium/chromium}
PART=${1:-short}
case $PART in short | long) ;; *) echo "usage: bench/browser.sh [long]" >&2; exit 2 ;; esac
PAGES=50
[ "$PART" = long ] && PAGES=500

WORK=$(mktemp -d)
SERVER=
cleanup() {
    [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

# Pages: about 100 KB of table rows, the value put in by a timer.
mkdir -p "$WORK/www"
rows=$(for r in $(seq 1 1200); do printf '<tr><td>row %d</td><td>%d.%02d</td></tr>' "$r" "$r" $((r % 100)); done)
for i in $(seq 1 50); do
    printf '<html><body><table>%s</table><p id=v>pending</p><script>setTimeout(() => { document.getElementById("v").innerHTML = "<b>Value:</b> %d <i>end</i>"; }, 300);</script></body></html>\n' \
        "$rows" "$i" >"$WORK/www/p$i.html"
done
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$WORK/www" && exec timeout 900 python3 -m http.server "$PORT" --bind 127.0.0.1) >/dev/null 2>&1 &
SERVER=$!
until curl -s -o /dev/null "http://127.0.0.1:$PORT/p1.html"; do sleep 0.1; done

# The memory of a process and all its descendants, in MB: the sum of their
# proportional set sizes (Pss), so that the pages the browser's processes
# share are counted once, not once per process as resident sizes would.
tree_rss() {
    local pids
    pids=$(ps -e -o pid=,ppid= | awk -v root="$1" '
        { parent[$1] = $2 }
        END {
            for (p in parent) {
                q = p
                while (q != "" && q != root && q != 0 && q != 1) q = parent[q]
                if (q == root || p == root) print p
            }
        }')
    for p in $pids; do cat "/proc/$p/smaps_rollup" 2>/dev/null || true; done |
        awk '$1 == "Pss:" { sum += $2 } END { printf "%d", sum / 1024 }'
}

items() {
    for n in $(seq 1 "$1"); do
        i=$(((n - 1) % 50 + 1))
        printf -- '--item\0http://127.0.0.1:%d/p%d.html?n=%d\0<b>Value:</b>\0 \0 <i>end\0' "$PORT" "$i" "$n"
    done
}

# The browser is retired after every 100th page and a fresh one serves the
# next, so pages 100, 300 and 500 themselves fall right after a retirement
# and measure a browser that has just started. The samples are taken at the
# same places of each browser's life instead, again and again while the
# progress is inside a window of ten pages: late in the life, as close to the
# retirement as the browser surely still runs ("late": after pages 88 to 98,
# 288 to 298, 488 to 498; the retirement comes as page 100 ends, before the
# progress shows that page, so page 99 on the progress does not rule it out),
# where it has grown the most, and in its middle ("mid": after pages 45 to
# 55, 245 to 255, 445 to 455). A sample counts only when the progress is
# still inside its window once it is taken. The browser's memory rises and
# falls with its garbage collector from one page to the next, so each window
# gives the median of its samples (and their range).
if [ "$PART" = long ]; then
    mapfile -d '' args < <(items "$PAGES")
    mkdir -p "$WORK/tmp"
    : >"$WORK/progress" # counted before the command has opened it
    TMPDIR=$WORK/tmp "$SKIMLET" --browser --progress "${args[@]}" >"$WORK/out" 2>"$WORK/progress" &
    pid=$!
    lives="0 200 400"
    declare -A tree own
    pages_done() { grep -c '' "$WORK/progress" || true; }
    while kill -0 "$pid" 2>/dev/null; do
        done_=$(pages_done)
        for base in $lives; do
            for place in mid late; do
                if [ $place = mid ]; then lo=$((base + 45)) hi=$((base + 55)); else lo=$((base + 88)) hi=$((base + 98)); fi
                key=$place$base
                [ "$done_" -ge "$lo" ] && [ "$done_" -le "$hi" ] || continue
                t=$(tree_rss "$pid")
                o=$(awk '$1 == "Pss:" { printf "%d", $2 / 1024 }' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
                [ "$(pages_done)" -le "$hi" ] || continue
                tree[$key]="${tree[$key]:-} $t"
                own[$key]="${own[$key]:-} $o"
            done
        done
        sleep 0.05
    done
    wait "$pid" || true
    echo "pages right: $(awk -F'\t' '$2 == "ok" && $3 == (($1 % 50) + 1) { n++ } END { print n + 0 }' "$WORK/out") of $PAGES"
    # The median of a list of numbers, then its smallest and largest.
    median() { tr ' ' '\n' | awk 'NF' | sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%d %d %d %d", v[int((NR + 1) / 2)], v[1], v[NR], NR }'; }
    for place in late mid; do
        figures=
        for base in $lives; do
            key=$place$base
            read -r m lo hi n < <(echo "${tree[$key]:-}" | median; echo)
            read -r om _ _ _ < <(echo "${own[$key]:-}" | median; echo)
            echo "$place, life $((base / 100 + 1)): tree ${m:-?} MB (median of ${n:-0} samples, ${lo:-?} to ${hi:-?}), skimlet itself ${om:-?} MB"
            figures="$figures ${m:-}"
        done
        # The spread of the three medians, against the smallest (goal: within 10 %).
        echo "$figures" | awk -v place="$place" '
            NF < 3 { print place ": a window got no sample"; exit }
            {
                lo = hi = $1
                for (i = 2; i <= NF; i++) { if ($i < lo) lo = $i; if ($i > hi) hi = $i }
                printf "%s: spread %.1f %% (goal: within 10 %%)\n", place, (hi - lo) * 100 / lo
            }'
    done
    exit 0
fi

# skimlet --browser over the 50 pages, peak memory sampled every 100 ms.
mapfile -d '' args < <(items "$PAGES")
mkdir -p "$WORK/tmp"
start=$(date +%s.%N)
TMPDIR=$WORK/tmp /usr/bin/time -f '%U %S' -o "$WORK/cpu" "$SKIMLET" --browser "${args[@]}" >"$WORK/out" 2>/dev/null &
pid=$!
peak=0
while kill -0 "$pid" 2>/dev/null; do
    now=$(tree_rss "$pid")
    [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.1
done
wait "$pid" || true
wall=$(echo "$(date +%s.%N) - $start" | bc)
cpu=$(awk '{ print $1 + $2 }' "$WORK/cpu")
right=$(awk -F'\t' '$2 == "ok" && $3 == (($1 % 50) + 1) { n++ } END { print n + 0 }' "$WORK/out")
echo "skimlet --browser: wall $wall s, CPU $cpu s (children included), values right $right of $PAGES, peak tree memory $peak MB"

# The loop: a browser per page, --dump-dom, the value looked for in what it
# printed. LOOP=0 leaves it out.
[ "${LOOP:-1}" = 0 ] && exit 0
start=$(date +%s.%N)
right=0
cpu_loop=0
sandbox=$([ "$(id -u)" -eq 0 ] && echo --no-sandbox || true)
for i in $(seq 1 "$PAGES"); do
    profile=$(mktemp -d)
    /usr/bin/time -f '%U %S' -o "$WORK/cpu1" env HOME="$profile" "$CHROMIUM" --headless $sandbox \
        --user-data-dir="$profile" --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --disable-breakpad \
        --dump-dom "http://127.0.0.1:$PORT/p$i.html" >"$WORK/dom" 2>/dev/null || true
    rm -rf "$profile"
    cpu_loop=$(awk -v c="$cpu_loop" '{ print c + $1 + $2 }' "$WORK/cpu1")
    grep -q "<b>Value:</b> $i <i>end" "$WORK/dom" && right=$((right + 1)) || true
done
wall_loop=$(echo "$(date +%s.%N) - $start" | bc)
echo "chromium --dump-dom loop: wall $wall_loop s, CPU $cpu_loop s, values right $right of $PAGES"
echo "ratios skimlet/loop: wall $(echo "scale=3; $wall / $wall_loop" | bc), CPU $(echo "scale=3; $cpu / $cpu_loop" | bc)"
echo "CPU per page: skimlet $(echo "scale=3; $cpu / $PAGES" | bc) s"
