#!/bin/sh
# The items of one design in N shards with GNU parallel, and the lines of all
# shards printed in item order:
#
#   examples/shards/parallel.sh DESIGN.json N [parallel options]
#
# "-S host1,host2 --transferfile {3}" runs the shards on those machines over
# ssh (with skimlet installed there). Status 1 of a shard only says that some
# items got no value, as its lines show; the exit status is the number of
# shards that ended otherwise (2: a design that cannot be read).
design=$1 shards=$2
shift 2
out=$(mktemp) || exit 2
trap 'rm -f "$out"' EXIT
# shellcheck disable=SC2016 # expanded by the shell that parallel starts
parallel "$@" 'skimlet --shard {1}/{2} {3}; s=$?; [ $s -ne 1 ] || s=0; exit $s' \
    ::: $(seq 0 $((shards - 1))) ::: "$shards" ::: "$design" >"$out"
status=$?
sort -n -s -k1,1 "$out"
exit $status
