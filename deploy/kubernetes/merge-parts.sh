#!/bin/sh
# Joins the parts written by the shards into one file: the header of the first part, then the records of
# every part. csv and tsv parts have a header line; jsonl parts have none and are joined as they are.
#   merge-parts.sh all.csv part-*.csv
set -eu
out=$1
shift
[ "$#" -gt 0 ] || { echo "usage: merge-parts.sh OUTPUT PART..." >&2; exit 1; }
case "$1" in
  *.jsonl) cat "$@" > "$out" ;;
  *) { head -n 1 "$1"; for part in "$@"; do tail -n +2 "$part"; done; } > "$out" ;;
esac
