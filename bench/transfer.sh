#!/bin/bash
# Bytes that cross the wire for one watch round over 100 HTML pages of 20 to
# 200 KB served by nginx with gzip: without and with --compressed, and a
# second round with --conditional when nothing changed. Prints the table that
# bench/README.md records.
#
#   bench/transfer.sh      (SKIMLET=/path/to/skimlet to measure another build)
#
# nginx runs as one process in a temporary directory on a free 127.0.0.1
# port and stops with the script, or by itself after 10 minutes. Bytes are
# nginx's own count of what it sent ($bytes_sent: headers and body).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SKIMLET=${SKIMLET:-$ROOT/build/cli/skimlet}
PAGES=100
[ -x "$SKIMLET" ] || { echo "no $SKIMLET: build it first, or set SKIMLET" >&2; exit 2; }
for tool in /usr/sbin/nginx python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool (make deps)" >&2; exit 2; }
done

WORK=$(mktemp -d)
NGINX=
cleanup() {
    [ -z "$NGINX" ] || kill "$NGINX" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$WORK/www"

# Pages of table rows as a quote site writes them: words, symbols and
# figures drawn from a fixed seed, the quote somewhere inside.
python3 - "$WORK" "$PAGES" <<'EOF'
import json, random, sys
work, pages = sys.argv[1], int(sys.argv[2])
rng = random.Random(16)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(3, 10)))
         for _ in range(400)]
items = []
for n in range(pages):
    size = rng.randint(20_000, 200_000)
    rows, length, quote_at = [], 0, rng.randint(0, size)
    while length < size:
        if length >= quote_at >= 0:
            row = '<TR><TD>Last</TD><TD NOWRAP>&nbsp;%d.%02d</TD></TR>\n' % (n, rng.randint(0, 99))
            quote_at = -1
        else:
            symbol = ''.join(rng.choice('ABCDEFGHIJKLMNOPQRSTUVWXYZ') for _ in range(4))
            text = ' '.join(rng.choice(words) for _ in range(rng.randint(2, 12)))
            row = ('<tr class="row"><td class="sym"><a href="/q?s=%s">%s</a></td>'
                   '<td class="num">%d.%02d</td><td class="chg">%+.2f%%</td><td>%s</td></tr>\n'
                   % (symbol, symbol, rng.randint(1, 999), rng.randint(0, 99),
                      rng.uniform(-9, 9), text))
        rows.append(row)
        length += len(row)
    with open('%s/www/p%d.html' % (work, n), 'w') as page:
        page.write('<html><head><title>Quotes %d</title></head><body><table>\n' % n)
        page.write(''.join(rows))
        page.write('</table></body></html>\n')
    items.append({'URL': 'http://127.0.0.1:PORT/p%d.html' % n, 'ScanFirst': '<TD>Last</TD>',
                  'ScanFrom': 'NOWRAP>&nbsp;', 'ScanTo': '</TD>'})
with open(work + '/design.in', 'w') as design:
    json.dump({'class': 'TSkimlet', 'properties': {'Data': items}}, design)
EOF

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed "s/PORT/$PORT/g" "$WORK/design.in" >"$WORK/design.json"
cat >"$WORK/nginx.conf" <<EOF
daemon off; master_process off; worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 64; }
http {
  default_type text/html;
  log_format bytes '\$bytes_sent \$status';
  access_log $WORK/access.log bytes;
  client_body_temp_path $WORK/body; proxy_temp_path $WORK/proxy;
  fastcgi_temp_path $WORK/fastcgi; uwsgi_temp_path $WORK/uwsgi; scgi_temp_path $WORK/scgi;
  gzip on; gzip_comp_level 6;
  server { listen 127.0.0.1:$PORT; root $WORK/www; }
}
EOF
timeout 600 /usr/sbin/nginx -p "$WORK" -c "$WORK/nginx.conf" &
NGINX=$!
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
    sleep 0.05
done

# awk's arithmetic: div "A - B" C prints (A - B) / C.
div() { awk "BEGIN { printf \"%.6f\", ($1) / ($2) }"; }

# One round: its wall time, then the bytes nginx sent for it and its statuses.
round() {
    local before after start end
    before=$(wc -l <"$WORK/access.log" 2>/dev/null || echo 0)
    start=$(date +%s.%N)
    (cd "$WORK" && "$SKIMLET" "$@" design.json >/dev/null)
    end=$(date +%s.%N)
    after=$(tail -n +"$((before + 1))" "$WORK/access.log")
    echo "$(div "$end - $start" 1) $(echo "$after" | awk '{s += $1} END {print s}') \
$(echo "$after" | awk '{print $2}' | sort | uniq -c | awk '{printf "%s×%s ", $1, $2}')"
}

read -r plain_t plain_b plain_s <<<"$(round)"
read -r gzip_t gzip_b gzip_s <<<"$(round --compressed)"
read -r first_t first_b first_s <<<"$(round --compressed --conditional --state state.json)"
read -r second_t second_b second_s <<<"$(round --compressed --conditional --state state.json)"

pages=$(du -cb "$WORK"/www/*.html | tail -1 | cut -f1)
echo "$PAGES pages, $pages bytes in all, on 127.0.0.1 (nginx gzip_comp_level 6)"
echo
echo "| round | bytes received | wall time | responses | ratio | goal |"
echo "|---|---|---|---|---|---|"
printf "| plain | %s | %.3f s | %s | - | - |\n" "$plain_b" "$plain_t" "$plain_s"
printf "| \`--compressed\` | %s | %.3f s | %s | %.3f of plain | <= 0.25 |\n" \
    "$gzip_b" "$gzip_t" "$gzip_s" "$(div "$gzip_b" "$plain_b")"
printf "| \`--compressed --conditional\`, first | %s | %.3f s | %s | - | - |\n" \
    "$first_b" "$first_t" "$first_s"
printf "| the same again, nothing changed | %s | %.3f s | %s | %.4f of first (time %.2f) | <= 0.02 |\n" \
    "$second_b" "$second_t" "$second_s" "$(div "$second_b" "$first_b")" \
    "$(div "$second_t" "$first_t")"
