#!/bin/bash
# Markers by example on real template pages: installs six Debian
# documentation packages (pages made by six generators: Sphinx, DocBook,
# gtk-doc, Node.js's own, AsciiDoc and texi2html; tens to hundreds of pages
# of one layout each), lets an oracle written with Python's own HTML parser
# give each page's true value of four fields or so, and prints how often
# suggested markers cut exactly that value on the sibling pages, nothing, or
# a wrong value, with the suggestion's timings. The pages are read from the
# installed files; nothing of them is kept or committed.
#
#   bench/templates.sh [DRAWS [SEED]]   (or: make bench-templates; 10 draws
#                                        per field, seed 26, by default)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
JOBS=${JOBS:-2}

PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev libcurl4-openssl-dev python3
python3.11-doc postgresql-doc-15 libglib2.0-doc nodejs-doc git-doc gettext-doc"
missing=$(for p in $PACKAGES; do dpkg -s "$p" >/dev/null 2>&1 || echo "$p"; done)
# shellcheck disable=SC2086 # one word per package
if [ -n "$missing" ]; then
    sudo=$([ "$(id -u)" -eq 0 ] || echo sudo)
    echo "Installing:" $missing
    $sudo apt-get update
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

cmake -S "$ROOT/bench" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target suggestbench >"$BUILD/build.log" 2>&1 ||
    { cat "$BUILD/build.log"; exit 1; }

ORACLE=$(mktemp)
trap 'rm -f "$ORACLE"' EXIT
/usr/bin/python3 "$ROOT/bench/templateoracle.py" >"$ORACLE"
"$BUILD/suggestbench" "$ORACLE" "$@"
