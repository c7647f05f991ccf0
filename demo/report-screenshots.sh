#!/bin/sh
# Makes demo/report.png (the web report's index.html in Debian's Chromium,
# headless) and demo/chart-gap.png (skimlet chart of an item whose line
# breaks where a run had no number) from a small history written here: four
# items over 36 runs, with a price sold out for three runs, a failed run and
# a run whose page lacked the markers. Nothing is fetched: the browser reads
# a file:// URL with a profile of its own, and anything it would fetch goes
# to a closed port on 127.0.0.1.
#
#   sh demo/report-screenshots.sh                  uses the build tree in build/
#   BUILD=build-x sh demo/report-screenshots.sh    uses a build tree made elsewhere
set -eu
cd "$(dirname "$0")/.."
build=$(cd "${BUILD:-build}" && pwd)
skimlet=$build/cli/skimlet
out=$(pwd)/demo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=$work/quotes.db

# The schema as the command makes it: one run on a closed port, taken back.
"$skimlet" --item http://127.0.0.1:9/ a b c --history "$db" >/dev/null 2>&1 || true
python3 - "$db" <<'PY'
import math, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("DELETE FROM skimlet_outcomes")
db.execute("DELETE FROM skimlet_runs")
start = 1_796_112_000_000  # 2026-12-01 08:00 UTC
runs = 36
db.executemany("INSERT INTO skimlet_runs (id, time_ms, shard, shards) VALUES (?, ?, 0, 1)",
               ((r + 1, start + r * 300_000) for r in range(runs)))
items = [
    "https://shop.example/laptop-14",
    "https://rates.example/eur-usd",
    "https://bank.example/savings",
    "https://tickets.example/concert",
]
rows = []
for r in range(runs):
    run = r + 1
    # A price that drifts, sold out for three runs, and one failed fetch.
    if 14 <= r <= 16:
        rows.append((run, 0, items[0], "ok", None, None, b"sold out", "sold out", None))
    elif r == 24:
        rows.append((run, 0, items[0], "error", 503, "Service Unavailable", None, None, None))
    else:
        price = 1199 + round(40 * math.sin(r / 5) + r * 1.5)
        text = "%s,00 \u20ac" % format(price, ",").replace(",", ".")
        rows.append((run, 0, items[0], "ok", None, None, text.encode(), text, float(price)))
    # A rate with four decimals.
    rate = round(1.0842 + 0.004 * math.sin(r / 3) + 0.0002 * (r % 4), 4)
    rows.append((run, 1, items[1], "ok", None, None, str(rate).encode(), str(rate), rate))
    # A percentage whose markers went missing once.
    if r == 30:
        rows.append((run, 2, items[2], "missing", None, None, None, None, None))
    else:
        pct = 3.1 if r < 20 else 3.25
        text = "%.2f %%" % pct
        rows.append((run, 2, items[2], "ok", None, None, text.encode(), text, pct))
    # Words, not a number.
    words = "on sale" if r == runs - 1 else "not yet on sale"
    rows.append((run, 3, items[3], "ok", None, None, words.encode(), words, None))
db.executemany("INSERT INTO skimlet_outcomes (run, item, url, status, code, reason, value, text, "
               "number) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
db.commit()
PY

"$skimlet" report "$db" -o "$work/site"
# The index names the database by its path: a neutral one for the picture.
sed -i "s|$db|quotes.db|g" "$work/site/index.html"

sandbox=""
[ "$(id -u)" -ne 0 ] || sandbox=--no-sandbox # Chromium's sandbox refuses root
timeout 120 chromium --headless $sandbox --disable-gpu --hide-scrollbars \
    --disable-background-networking --disable-component-update --disable-sync \
    --no-first-run --no-default-browser-check --proxy-server=127.0.0.1:9 \
    --user-data-dir="$work/profile" \
    --force-device-scale-factor=1 --window-size=1200,320 \
    --screenshot="$out/report.png" "file://$work/site/index.html" >/dev/null 2>&1

TZ=UTC QT_QPA_PLATFORM=offscreen "$skimlet" chart "$db" --item 0 -o "$out/chart-gap.png" --size 900x420

for picture in "$out/report.png" "$out/chart-gap.png"; do
    echo "$picture: $(($(wc -c <"$picture") / 1024)) KiB"
done
