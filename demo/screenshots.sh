#!/bin/sh
# Makes demo/screenshot.png and designer/screenshot.png on a virtual X display
# (Xvfb, with the openbox window manager for the frames), both windows
# fetching through the bundled quote service: skdemo after one press of
# "Get data", skdesign on a copy of designer/quotes.json after one "Test all".
#
#   sh demo/screenshots.sh                    builds with make into build/
#   BUILD=build-x sh demo/screenshots.sh      uses a build tree made elsewhere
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
        # shellcheck disable=SC2086 # one word per package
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
proxy="http://127.0.0.1:$(cat "$portfile")"

# Starts a program of the build tree with the quote service as its proxy.
start() {
    (cd "$build" && http_proxy=$proxy no_proxy='' NO_PROXY='' exec "$@") >/dev/null 2>&1 &
    program=$!
    pids="$pids $program"
}

# The id of the window titled $1, once it is shown.
window_titled() {
    timeout 20 xdotool search --sync --onlyvisible --name "$1" | head -n 1
}

start ./demo/skdemo
window=$(window_titled '^Simple Skimlet demo$')
# "Get data" stands at (240, 8) and is 75 by 25 pixels; the run is local and quick.
xdotool mousemove --window "$window" 277 20 click 1
sleep 2
import -frame -window "$window" demo/screenshot.png
echo "Wrote demo/screenshot.png"
kill "$program"

# A copy, so that nothing the window does touches the sample design.
cp designer/quotes.json "$design/quotes.json"
start ./designer/skdesign "$design/quotes.json"
window=$(window_titled 'Skimlet designer$')
# The first item's page is fetched on opening; then a run over all items.
sleep 2
xdotool windowactivate --sync "$window" key ctrl+t
sleep 2
import -frame -window "$window" designer/screenshot.png
echo "Wrote designer/screenshot.png"
