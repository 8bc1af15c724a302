#!/usr/bin/env bash
# The sample builder keeps every value whole (python3-dbfread reads the names back as the
# sample has them) and refuses a sample whose value does not fit its field, naming it.
set -euo pipefail
builder=$1 sample=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$builder" "$sample" "$dir/orders.dbf" >/dev/null
/usr/bin/python3 - "$sample" "$dir/orders.dbf" <<'PY'
import sys, dbfread
names = [line.split('\t')[1] for line in open(sys.argv[1], encoding='utf-8').read().splitlines()[1:]]
stored = [r['CUSTOMER'] for r in dbfread.DBF(sys.argv[2])]  # in the page its language byte names
assert stored == names, (stored, names)
assert 'Ana Trujillo Emparedados y helados' in stored
PY
printf 'NAME:ftString:5\nabcdef\n' > "$dir/bad.tsv"
if "$builder" "$dir/bad.tsv" "$dir/bad.dbf" 2>"$dir/err"; then
  echo "a value longer than its field was taken" >&2
  exit 1
fi
grep -q 'record 1: NAME "abcdef" has 6 characters; the field holds 5' "$dir/err" || { cat "$dir/err" >&2; exit 1; }
