#!/usr/bin/env bash
# Runs each "NAME.cmd" of a folder (one shell command line calling vandrex) in a fresh scratch
# folder with a small fixture tree, and compares what it prints and its exit code with
# "NAME.out". The scratch folder's path shows as $SCRATCH.
#   dryrun_golden.sh VANDREX CASE_FOLDER          compare
#   UPDATE_GOLDEN=1 dryrun_golden.sh ...          rewrite the .out files
set -euo pipefail
bin=$(realpath "$1")
cases=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

mkdir -p data out queries params "My Exports"
printf 'x' > data/orders.dbf
printf 'x' > data/customers.dbf
printf 'x' > data/shop.fdb
printf 'select * from orders where day between :FROM and :TO\n' > queries/monthly.sql
printf '; Nightly export of the orders to the reporting server.\r\n; Run: vandrex -silent -paramsfile=params/nightly.txt\r\n\r\n-export\r\n-srcdb=data/orders.dbf\r\n\r\n   ; the target\r\n-trgdbkind=DSN\r\n-trgdb=reporting\r\n-trgtablename=ORDERS_COPY\r\n-trgdbdriver=PostgreSQL Unicode\r\n-trgusername=report\r\n-trgpassword=s3cret-pw\r\n-exportmode=emptyinsert\r\n-commitinterval=500\r\n-logfile=out/nightly.log\r\n-appendlog\r\n-closeonerror\r\n' > params/nightly.txt
printf '/export\n/srcdb=<folder>data\n/srctablename=<LIST>orders.dbf;customers.dbf\n/trgdb=out\n/exporttype=HTML\n/colnames\n/doctitle=Shop tables\n/encoding=UTF-8\n' > params/tables.vxa
chmod 600 params/nightly.txt
# The driver manager sees only the data sources of this folder.
printf '[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n\n[Oracle in XE]\nDriver=libsqora.so\n' > odbcinst.ini
printf '[sales]\nDriver=PostgreSQL Unicode\nServername=localhost\n\n[erp]\nDriver=Oracle in XE\n' > odbc.ini
export ODBCSYSINI="$scratch" ODBCINI="$scratch/odbc.ini"
# A run that is no dry run counts itself in the settings: the user's own stay untouched.
export XDG_CONFIG_HOME="$scratch/.config" XDG_DATA_HOME="$scratch/.local/share"

vandrex() { "$bin" "$@"; }
status=0
for cmd in "$cases"/*.cmd; do
  name=$(basename "$cmd" .cmd)
  set +e
  actual=$( { eval "$(cat "$cmd")" 2>"$scratch/stderr"; echo "--- exit $?"; } ; echo "--- stderr"; cat "$scratch/stderr")
  set -e
  actual=${actual//"$scratch"/'$SCRATCH'}
  if grep -q -E 's3cret-pw|hunter2' <<<"$actual"; then
    echo "FAIL $name: a password is shown"; status=1
  fi
  if [ -n "${UPDATE_GOLDEN:-}" ]; then
    printf '%s\n' "$actual" > "$cases/$name.out"
  elif ! diff -u "$cases/$name.out" <(printf '%s\n' "$actual"); then
    echo "FAIL $name"; status=1
  else
    echo "ok   $name"
  fi
done
exit $status
