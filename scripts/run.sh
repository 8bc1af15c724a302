#!/usr/bin/env bash
# Sets up, builds and runs the main job on the bundled sample data: builds the sample table
# with our own engine, exports it with batch runs of vandrex to every file format, lists what
# they wrote, and opens the table in lumview (under a virtual X server for a few seconds when
# there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
mkdir -p out/sample
build/release/viewer/make_sample_table samples/orders.tsv out/sample/orders.dbf
build/release/exporter/engine/sample_export samples/orders.tsv out/sample
# The export tool's main job: batch exports of the sample table, without a window.
vandrex=build/release/exporter/shell/vandrex
batch=out/sample/batch
mkdir -p "$batch"
export_to() {  # TARGET [OPTIONS...]: replaces an earlier run's file
  "$vandrex" -silent -export out/sample/orders.dbf "$@" -exportmode=replace+insert -logfile="$batch/export.log" -appendlog
}
rm -f "$batch/export.log"
export_to "$batch/orders.csv" -colnames
export_to "$batch/orders.html" -colnames -doctitle="Orders" -encoding=UTF-8
export_to "$batch/orders.xml" -encoding=UTF-8
export_to "$batch/orders.xls" -colnames
export_to "$batch/orders.rtf" -colnames
export_to "$batch/orders.dbf"
export_to "$batch/orders.sql" -addddl -targetdbtype=SQLite
# Into a table of an SQLite database (made again on every run), read back by sqlite3.
"$vandrex" -silent -export out/sample/orders.dbf "-trgdb=<constr>sqlite:$PWD/$batch/orders.db" -trgtablename=ORDERS \
  -exporttype=DATABASE -exportmode=replace+insert -logfile="$batch/export.log" -appendlog
echo "The ORDERS table of $batch/orders.db, as sqlite3 reads it:"
sqlite3 -header -column "$batch/orders.db" "SELECT * FROM ORDERS"
echo "vandrex wrote:"
ls -l "$batch"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  build/release/viewer/lumview out/sample/orders.dbf
else
  echo "No display: lumview runs for 5 seconds under Xvfb."
  timeout 5 xvfb-run -a build/release/viewer/lumview out/sample/orders.dbf || true
fi
