#!/bin/sh
# Runs a program with the bundled quote service on 127.0.0.1 as its HTTP
# proxy for quotes.test; the service stops when the program ends.
#   demo/with-quote-service.sh BUILD PROGRAM [ARGUMENT...]   (PROGRAM runs in BUILD)
set -eu
build=$1
shift
portfile=$(mktemp)
"$build/demo/quoteservice" >"$portfile" &
service=$!
trap 'kill $service 2>/dev/null; rm -f "$portfile"' EXIT
trap 'exit 130' INT TERM
for _ in $(seq 50); do [ -s "$portfile" ] && break; sleep 0.1; done
port=$(cat "$portfile")
if [ -z "$port" ]; then echo "The quote service did not start." >&2; exit 1; fi
echo "Quote service on 127.0.0.1:$port; close the window to end."
cd "$build"
http_proxy=http://127.0.0.1:$port no_proxy='' NO_PROXY='' "$@"
