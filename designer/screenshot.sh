#!/bin/sh
# Makes designer/screenshot.png: skdesign on a virtual X display (Xvfb, with
# the openbox window manager for the frame), editing designer/quotes.json
# against the bundled quote service, after one "Test all" (Ctrl+T).
#
#   sh designer/screenshot.sh                    builds with make into build/
#   BUILD=build-x sh designer/screenshot.sh      uses a build tree made elsewhere
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build}

if [ "${1:-}" != "--on-display" ]; then
    missing=""
    for package in xvfb xauth xdotool imagemagick openbox; do
        dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
    done
    if [ -n "$missing" ]; then
        sudo=$([ "$(id -u)" -eq 0 ] || echo sudo)
        echo "Installing:$missing"
        $sudo apt-get update
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
    fi
    [ -n "${BUILD:-}" ] || make --no-print-directory build
    exec xvfb-run -a -s "-screen 0 960x700x24" sh "$0" --on-display
fi

portfile=$(mktemp)
design=$(mktemp -d)
pids=""
trap 'kill $pids 2>/dev/null || true; rm -rf "$portfile" "$design"' EXIT

"$build/demo/quoteservice" >"$portfile" &
pids="$pids $!"
openbox >/dev/null 2>&1 &
pids="$pids $!"
tries=0
until [ -s "$portfile" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 50 ] || { echo "The quote service did not start" >&2; exit 1; }
    sleep 0.1
done

# A copy, so that nothing the window does touches the sample design.
cp designer/quotes.json "$design/quotes.json"
(cd "$build" && http_proxy="http://127.0.0.1:$(cat "$portfile")" no_proxy= NO_PROXY= \
    exec ./designer/skdesign "$design/quotes.json") &
pids="$pids $!"
window=$(timeout 20 xdotool search --sync --onlyvisible --name 'Skimlet designer$' | head -n 1)

# The first item's page is fetched on opening; then a run over all items.
sleep 2
xdotool windowactivate --sync "$window" key ctrl+t
sleep 2
import -frame -window "$window" designer/screenshot.png
echo "Wrote designer/screenshot.png"
