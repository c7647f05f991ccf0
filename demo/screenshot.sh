#!/bin/sh
# Makes demo/screenshot.png: skdemo on a virtual X display (Xvfb, with the
# openbox window manager for the frame), run against the bundled quote
# service, after one press of "Get data".
#
#   sh demo/screenshot.sh                    builds with make into build/
#   BUILD=build-x sh demo/screenshot.sh      uses a build tree made elsewhere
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
    exec xvfb-run -a -s "-screen 0 560x360x24" sh "$0" --on-display
fi

portfile=$(mktemp)
pids=""
trap 'kill $pids 2>/dev/null || true; rm -f "$portfile"' EXIT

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

(cd "$build" && http_proxy="http://127.0.0.1:$(cat "$portfile")" no_proxy= NO_PROXY= \
    exec ./demo/skdemo) &
pids="$pids $!"
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Simple Skimlet demo$' | head -n 1)

# "Get data" stands at (240, 8) and is 75 by 25 pixels; the run is local and quick.
xdotool mousemove --window "$window" 277 20 click 1
sleep 2
import -frame -window "$window" demo/screenshot.png
echo "Wrote demo/screenshot.png"
