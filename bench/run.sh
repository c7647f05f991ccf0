#!/bin/bash
# Measures the skimlet command against curl and a minimal C program on pages
# served from 127.0.0.1, and prints the figures that bench/README.md records.
#
#   bench/run.sh            (RUNS=20 bench/run.sh for more runs per command)
#   bench/run.sh large      the 64 and 256 MiB pages only
#   bench/run.sh jobs       --jobs 8 against curl -Z on pages of 50 ms, with
#                           every tenth or the first ten pages taking 1 s
#   bench/run.sh search     the cut's search for a short marker against a read
#   bench/run.sh nginx      10,000 small pages from nginx, one process and
#                           --jobs 2, against curl
#
# BASELINE=/path/to/an/older/skimlet adds that command to the 1000-page, the
# one-page and the large-page comparisons, run in turn with the others.
#
# Installs what is missing with apt-get (as root or through sudo), builds into
# build-bench/, and finishes in a few minutes; the page server ends with the
# script, or by itself after 15 minutes whatever happens.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${RUNS:-10}
JOBS=${JOBS:-2}
SERVER_SECONDS=900
PART=${1:-all}
case $PART in all | large | jobs | search | nginx) ;; *) echo "usage: bench/run.sh [large | jobs | search | nginx]" >&2; exit 2 ;; esac

PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev libcurl4-openssl-dev curl hyperfine time nginx python3"
missing=$(for p in $PACKAGES; do dpkg -s "$p" >/dev/null 2>&1 || echo "$p"; done)
# shellcheck disable=SC2086 # one word per package
if [ -n "$missing" ]; then
    sudo=$([ "$(id -u)" -eq 0 ] || echo sudo)
    echo "Installing:" $missing
    $sudo apt-get update
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

cmake -S "$ROOT/bench" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$JOBS" >"$BUILD/build.log" 2>&1 || { cat "$BUILD/build.log"; exit 1; }
SKIMLET=$BUILD/skimlet/cli/skimlet

WORK=$(mktemp -d)
SERVER=
NGINX=
cleanup() {
    [ -z "$SERVER" ] || kill "$SERVER" 2>/dev/null || true
    [ -z "$NGINX" ] || kill "$NGINX" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cd "$WORK"

"$BUILD/pageserver" "$SERVER_SECONDS" >port &
SERVER=$!
tries=0
until [ -s port ]; do
    tries=$((tries + 1))
    [ "$tries" -le 600 ] || { echo "the page server did not start" >&2; exit 1; }
    sleep 0.1
done
BASE=http://127.0.0.1:$(cat port)
# The server has just written 320 MiB of pages; on a virtual machine the host
# may still be busy backing that memory, which would tax the first commands.
sleep 5
FIRST='<TD>Last</TD>'
FROM='NOWRAP>&nbsp;'
TO='</TD>'

# A design of one item per path given.
design() {
    printf '{"class":"TSkimlet","properties":{"Data":['
    sep=
    for path in "$@"; do
        printf '%s{"URL":"%s%s","ScanFirst":"%s","ScanFrom":"%s","ScanTo":"%s"}' \
            "$sep" "$BASE" "$path" "$FIRST" "$FROM" "$TO"
        sep=,
    done
    printf ']}}\n'
}

# bench NAME [hyperfine arguments]: runs the commands, keeps their CSV.
bench() {
    name=$1
    shift
    echo
    hyperfine --style basic --warmup 1 --runs "$RUNS" --export-csv "$name.csv" "$@"
}

# alternate NAME [COMMAND-NAME COMMAND]...: runs the commands in turn, one
# warm-up round and RUNS measured rounds, so that a machine whose pace drifts
# over a minute (a shared virtual machine does) slows them all alike, where
# hyperfine would run each command's runs in one block. Writes NAME.csv in
# hyperfine's columns (command,mean,stddev,median,user,system).
alternate() {
    local name=$1 label i round
    shift
    local -a labels=() commands=()
    while (($#)); do
        labels+=("$1")
        commands+=("$2")
        shift 2
    done
    local TIMEFORMAT='%3R %3U %3S' # bash's time: wall, user and system seconds
    for ((round = 0; round <= RUNS; round++)); do
        for i in "${!labels[@]}"; do
            { time sh -c "${commands[i]}" >/dev/null 2>&1; } 2>"$name.time" ||
                { echo "failed: ${commands[i]}" >&2; exit 1; }
            ((round == 0)) || cat "$name.time" >>"$name.${labels[i]}.times"
        done
    done
    : >"$name.csv"
    for label in "${labels[@]}"; do
        sort -n "$name.$label.times" | awk -v c="$label" -v csv="$name.csv" '
            { wall[NR] = $1; cpu += $2 + $3 }
            END {
                median = NR % 2 ? wall[(NR + 1) / 2] : (wall[NR / 2] + wall[NR / 2 + 1]) / 2
                printf "%-18s median %.3f s (%.3f ... %.3f), CPU %.3f s, %d runs\n",
                    c, median, wall[1], wall[NR], cpu / NR, NR
                printf "%s,,,%f,%f,0\n", c, median, cpu / NR >> csv
            }'
    done
}

# paired NAME A B: the ratios of A to B round by round, from the times that
# alternate kept, as "median (smallest ... largest)" of the wall times and of
# the CPU times (user + system). A ratio taken within a round leaves out most
# of the drift between rounds.
paired() {
    paste -d' ' "$1.$2.times" "$1.$3.times" |
        awk '{ printf "%f %f\n", $1 / $4, ($2 + $3) / ($5 + $6) }' >"$1.ratios"
    # spread COLUMN: "median (smallest ... largest)" of that column
    spread() {
        cut -d' ' -f"$1" "$name.ratios" | sort -n | awk '{ v[NR] = $1 }
            END { printf "%.2f (%.2f ... %.2f)", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }'
    }
    local name=$1
    echo "wall $(spread 1); CPU $(spread 2); $(wc -l <"$1.ratios") rounds"
}

# median NAME COMMAND-NAME: the median time in seconds from bench NAME; on a
# shared machine the median shrugs off the odd run that waited for a CPU.
median() {
    awk -F, -v c="$2" '$1 == c { printf "%.3f", $4 }' "$1.csv"
}

# cpu NAME COMMAND-NAME: its mean user + system time in seconds.
cpu() {
    awk -F, -v c="$2" '$1 == c { printf "%.3f", $5 + $6 }' "$1.csv"
}

# kib FILE: a size in KiB from FILE, as MiB.
kib() {
    awk '{ printf "%.1f MiB", $1 / 1024 }' "$1"
}

# rss COMMAND...: the peak resident set of one run, in KiB.
rss() {
    /usr/bin/time -f %M -o rss.txt "$@" >/dev/null
    cat rss.txt
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

echo "== machine"
echo "cpu:    $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
echo "memory: $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
# shellcheck source=/dev/null
echo "system: $(uname -sr), $(. /etc/os-release && echo "$PRETTY_NAME")"
echo "load:   $(cut -d' ' -f1-3 /proc/loadavg) (1, 5 and 15 minutes) at the start"
echo "tools:  $(curl --version | head -n1 | cut -d' ' -f1-2), $(hyperfine --version)"

# baseline NAME COMMAND-ARGUMENTS: the BASELINE command's entry, if any.
baseline() {
    [ -z "${BASELINE:-}" ] || printf '%s\n%s\n' "$1" "$BASELINE $2"
}

if [ "$PART" = all ]; then
    i=1
    while [ "$i" -le 1000 ]; do
        echo "/small/$i"
        i=$((i + 1))
    done >distinct.txt
    # shellcheck disable=SC2046 # one word per path
    design $(cat distinct.txt) >distinct.json
    # shellcheck disable=SC2046
    design $(awk 'NR <= 250 { for (k = 0; k < 4; k++) print }' distinct.txt) >shared.json
    awk -v base="$BASE" '{ printf "url = \"%s%s\"\noutput = \"dump.htm\"\n", base, $0 }' \
        distinct.txt >curl.cfg
    # The same 1000 items without URLs: what a run costs besides fetching.
    sed 's|"URL":"[^"]*"|"URL":""|g' distinct.json >nofetch.json
    echo
    echo "== 1000 pages of 2 KiB, the commands in turn"
    mapfile -t older < <(baseline skimlet-baseline distinct.json)
    alternate small \
        curl "curl -s -K curl.cfg; rm dump.htm" \
        skimlet-distinct "$SKIMLET distinct.json" \
        skimlet-shared "$SKIMLET shared.json" \
        skimlet-nofetch "$SKIMLET nofetch.json || true" \
        "${older[@]}"

    # 100 pages that each take 50 ms to answer, as a real quote service does: the
    # time is all waiting, so parts in child processes against curl's parallel
    # transfers, and one process against one sequential curl.
    i=1
    while [ "$i" -le 100 ]; do
        echo "/slow/$i"
        i=$((i + 1))
    done >slow.txt
    # shellcheck disable=SC2046
    design $(cat slow.txt) >slow.json
    awk -v base="$BASE" '{ n = substr($0, 7); printf "url = \"%s%s\"\noutput = \"out/%s.htm\"\n", base, $0, n }' \
        slow.txt >slow.cfg
    echo
    echo "== 100 pages answered after 50 ms each, the commands in turn"
    alternate slow \
        curl-parallel "curl -s --create-dirs -Z --parallel-max 8 -K slow.cfg; rm -r out" \
        skimlet-jobs "$SKIMLET --jobs 8 slow.json" \
        curl-sequential "curl -s --create-dirs -K slow.cfg; rm -r out" \
        skimlet-sequential "$SKIMLET slow.json"

    # One item: what starting the command costs, against curl, and against a
    # program that only loads Qt Core and libcurl (startfloor).
    design /small/1 >one.json
    echo
    echo "== one page of 2 KiB, the commands in turn"
    mapfile -t older < <(baseline skimlet-baseline one.json)
    RUNS=$((RUNS * 3)) alternate one \
        curl-one "curl -s -o dump.htm $BASE/small/1; rm dump.htm" \
        skimlet-one "$SKIMLET one.json" \
        startfloor "$BUILD/startfloor" \
        curl-version "curl --version" \
        "${older[@]}"

    echo
    echo "== the marker cut against glibc memmem, 256 MiB in memory"
    "$BUILD/skimbench" scan 256 11 | tee scan.txt
fi

# paths NAME: /NAME/1 ... /NAME/100, one a line.
paths() {
    for i in $(seq 1 100); do echo "/$1/$i"; done
}

if [ "$PART" = jobs ]; then
    # The same 100 pages, as a watch list sorted by site gives them: each
    # after 50 ms; every tenth after 1 s; the first ten after 1 s.
    echo
    echo "== 100 pages, --jobs 8 against curl -Z --parallel-max 8, the commands in turn"
    for kind in slow tenth first; do
        paths "$kind" >"$kind.txt"
        # shellcheck disable=SC2046 # one word per path
        design $(cat "$kind.txt") >"$kind.json"
        awk -v base="$BASE" '{ n = $0; sub(/.*\//, "", n); printf "url = \"%s%s\"\noutput = \"out/%s.htm\"\n", base, $0, n }' \
            "$kind.txt" >"$kind.cfg"
        alternate "jobs-$kind" \
            curl-parallel "curl -s --create-dirs -Z --parallel-max 8 -K $kind.cfg; rm -r out" \
            skimlet-jobs "$SKIMLET --jobs 8 $kind.json"
    done
    echo
    echo "| 100 pages, --jobs 8 / curl -Z --parallel-max 8 | skimlet | curl | paired ratios | goal |"
    echo "|---|---|---|---|---|"
    for kind in slow tenth first; do
        echo "| $kind | $(median "jobs-$kind" skimlet-jobs) s | $(median "jobs-$kind" curl-parallel) s |" \
            "$(paired "jobs-$kind" skimlet-jobs curl-parallel) | wall <= 1.0 |"
    done
    exit 0
fi

if [ "$PART" = nginx ]; then
    # 10,000 pages of 2 KiB from nginx (one worker, keep-alive) in a
    # directory of its own, on a free port; it stops with the script.
    mkdir -p www out
    awk 'BEGIN {
        row = "<tr><td class=\"sym\">abcd</td><td class=\"num\">1234.56</td><td>lorem ipsum dolor sit amet, consectetur adipiscing elit</td></tr>\n"
        while (length(body) + length(row) < 1990) body = body row
        for (i = 1; i <= 10000; i++) {
            page = "www/" i ".htm"
            printf "%s<TD>Last</TD><TD NOWRAP>&nbsp;%d.5</TD></TR></TABLE></BODY></HTML>\n", body, i >page
            close(page)
        }
    }'
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >nginx.conf <<EOF
daemon off; master_process off; worker_processes 1;
pid $WORK/nginx.pid; error_log $WORK/nginx.log;
events { worker_connections 64; }
http {
  default_type text/html; access_log off; keepalive_requests 100000;
  client_body_temp_path $WORK/body; proxy_temp_path $WORK/proxy; fastcgi_temp_path $WORK/fastcgi;
  uwsgi_temp_path $WORK/uwsgi; scgi_temp_path $WORK/scgi;
  server { listen 127.0.0.1:$port; root $WORK/www; }
}
EOF
    timeout "$SERVER_SECONDS" /usr/sbin/nginx -p "$WORK" -c "$WORK/nginx.conf" &
    NGINX=$!
    tries=0
    until curl -sf -o /dev/null "http://127.0.0.1:$port/1.htm"; do
        tries=$((tries + 1))
        [ "$tries" -le 100 ] || { echo "nginx did not start" >&2; exit 1; }
        sleep 0.1
    done
    # shellcheck disable=SC2046 # one word per path
    BASE=http://127.0.0.1:$port design $(seq -f '/%g.htm' 1 10000) >nginx.json
    # Each page to dump.htm, as the collector writes it; with -Z each to a
    # file of its own, as two transfers at once cannot share one; and to
    # /dev/null: curl without any file.
    seq 1 10000 | awk -v base="http://127.0.0.1:$port" \
        '{ printf "url = \"%s/%d.htm\"\noutput = \"dump.htm\"\n", base, $1 }' >dump.cfg
    awk '/^output/ { $0 = "output = \"out/" ++n ".htm\"" } 1' dump.cfg >own.cfg
    sed 's|"dump.htm"|"/dev/null"|' dump.cfg >null.cfg
    echo
    echo "== 10,000 pages of 2 KiB from nginx, the commands in turn"
    alternate nginx \
        skimlet "$SKIMLET nginx.json" \
        curl "curl -s -K dump.cfg; rm dump.htm" \
        curl-null "curl -s -K null.cfg" \
        skimlet-jobs "$SKIMLET --jobs 2 nginx.json" \
        curl-parallel "curl -s -Z --parallel-max 2 -K own.cfg; rm out/*" \
        curl-parallel-null "curl -s -Z --parallel-max 2 -K null.cfg"
    echo
    echo "| 10,000 pages from nginx | skimlet | curl | paired ratios | goal |"
    echo "|---|---|---|---|---|"
    echo "| one process / curl, each page to dump.htm | $(median nginx skimlet) s ($(cpu nginx skimlet) s) |" \
        "$(median nginx curl) s ($(cpu nginx curl) s) | $(paired nginx skimlet curl) | <= 1.0 each |"
    echo "| one process / curl to /dev/null | $(median nginx skimlet) s | $(median nginx curl-null) s" \
        "($(cpu nginx curl-null) s) | $(paired nginx skimlet curl-null) | - |"
    echo "| --jobs 2 / curl -Z --parallel-max 2, a file a page | $(median nginx skimlet-jobs) s" \
        "($(cpu nginx skimlet-jobs) s) | $(median nginx curl-parallel) s ($(cpu nginx curl-parallel) s) |" \
        "$(paired nginx skimlet-jobs curl-parallel) | wall <= 1.0; CPU <= 1.3 |"
    echo "| --jobs 2 / curl -Z --parallel-max 2 to /dev/null | $(median nginx skimlet-jobs) s |" \
        "$(median nginx curl-parallel-null) s ($(cpu nginx curl-parallel-null) s) |" \
        "$(paired nginx skimlet-jobs curl-parallel-null) | - |"
    exit 0
fi

if [ "$PART" = search ]; then
    echo
    echo "== the cut's search for a 5-byte marker absent from 256 MiB of HTML, in memory"
    "$BUILD/skimbench" search 256 11
    exit 0
fi

# Large pages last: freeing their memory keeps the machine busy for a while.
for mib in 64 256; do
    echo
    echo "== $mib MiB page"
    design "/big/$mib" >"big$mib.json"
    url=$BASE/big/$mib
    mapfile -t older < <(baseline skimlet-baseline "big$mib.json" | sed '1s/^/-n\n/')
    bench "big$mib" \
        -n curl "curl -s -o dump.htm $url; rm dump.htm" \
        -n c-program "$BUILD/fetchscan $url '$FIRST' '$FROM' '$TO'" \
        -n skimlet "$SKIMLET big$mib.json" \
        -n skimlet-fetch "$BUILD/skimbench fetch $url" \
        "${older[@]}"
    rss "$SKIMLET" "big$mib.json" >"skimlet-$mib.rss"
    rss "$BUILD/fetchscan" "$url" "$FIRST" "$FROM" "$TO" >"c-program-$mib.rss"
    rss curl -s -o dump.htm "$url" >"curl-$mib.rss"
    rm -f dump.htm
done

echo
echo "== summary: median wall time (mean user + system CPU time); a ratio below 1 favours skimlet"
echo
echo "| comparison | skimlet | baseline | ratio | goal |"
echo "|---|---|---|---|---|"
# row TEXT BENCH SKIMLET-NAME BASELINE-NAME GOAL
row() {
    echo "| $1 | $(median "$2" "$3") s ($(cpu "$2" "$3") s) | $(median "$2" "$4") s ($(cpu "$2" "$4") s) |" \
        "$(ratio "$(median "$2" "$3")" "$(median "$2" "$4")") | $5 |"
}
for mib in 64 256; do
    row "$mib MiB page, one run, against the C program" "big$mib" skimlet c-program "<= 1.0"
    row "$mib MiB page, one run, against curl" "big$mib" skimlet curl "-"
    row "$mib MiB page, fetch alone, against curl" "big$mib" skimlet-fetch curl "<= 1.2"
done
if [ "$PART" = all ]; then
    row "1000 distinct pages, against curl over the same URLs" small skimlet-distinct curl "<= 1.0"
    row "100 pages after 50 ms, --jobs 8, against curl -Z --parallel-max 8" slow skimlet-jobs curl-parallel "<= 1.2"
    row "100 pages after 50 ms, one process, against one sequential curl" slow skimlet-sequential curl-sequential "<= 1.05"
    row "one 2 KiB page, against curl" one skimlet-one curl-one "<= 1.5"
    row "Qt Core and libcurl loaded, nothing done, against curl --version" one startfloor curl-version "-"
    row "250 pages listed 4 times, against 1000 distinct" small skimlet-shared skimlet-distinct "about 0.25"
    # net NAME: its median time less that of the run that fetches nothing.
    net() {
        awk -v a="$(median small "$1")" -v c="$(median small skimlet-nofetch)" 'BEGIN { printf "%.3f", a - c }'
    }
    echo "| the same, less a run of those 1000 items without URLs ($(median small skimlet-nofetch) s)" \
        "| $(net skimlet-shared) s | $(net skimlet-distinct) s |" \
        "$(ratio "$(net skimlet-shared)" "$(net skimlet-distinct)") | about 0.25 |"
    cut_ms=$(awk '/^marker cut/ { print $(NF - 3) }' scan.txt)
    memmem_ms=$(awk '/^glibc memmem/ { print $(NF - 3) }' scan.txt)
    echo "| marker cut of a 256 MiB page in memory, against glibc memmem (median of 11)" \
        "| $cut_ms ms | $memmem_ms ms | $(ratio "$cut_ms" "$memmem_ms") | <= 1.0 |"
    echo
    echo "| paired ratios, round by round: median (smallest ... largest) | |"
    echo "|---|---|"
    echo "| 1000 distinct pages / curl over the same URLs | $(paired small skimlet-distinct curl) |"
    echo "| one 2 KiB page / curl -s -o | $(paired one skimlet-one curl-one) |"
    if [ -n "${BASELINE:-}" ]; then
        echo
        echo "| the same commands with BASELINE | this skimlet | BASELINE | ratio |"
        echo "|---|---|---|---|"
        for pair in "small skimlet-distinct 1000 distinct pages" "one skimlet-one one 2 KiB page" \
            "big64 skimlet 64 MiB page" "big256 skimlet 256 MiB page"; do
            read -r name command text <<<"$pair"
            echo "| $text | $(median "$name" "$command") s ($(cpu "$name" "$command") s) |" \
                "$(median "$name" skimlet-baseline) s ($(cpu "$name" skimlet-baseline) s) |" \
                "$(ratio "$(median "$name" "$command")" "$(median "$name" skimlet-baseline)") |"
        done
    fi
fi
echo
echo "| peak RSS | skimlet | C program | curl | limit (page + 32 MiB) |"
echo "|---|---|---|---|---|"
for mib in 64 256; do
    echo "| $mib MiB page | $(kib "skimlet-$mib.rss") | $(kib "c-program-$mib.rss") |" \
        "$(kib "curl-$mib.rss") | $((mib + 32)).0 MiB |"
done
