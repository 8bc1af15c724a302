#!/usr/bin/env bash
# Sets up, builds and runs the main job on the bundled sample data: builds the sample table
# with our own engine and opens it in lumview (under a virtual X server for a few seconds
# when there is no display), and exports the same sample with the export engine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
mkdir -p out/sample
build/release/viewer/make_sample_table samples/orders.tsv out/sample/orders.dbf
build/release/exporter/engine/sample_export samples/orders.tsv out/sample
# What a batch export of the sample table would do (the export tool reads its command line only).
build/release/exporter/shell/vandrex -dryrun -export out/sample/orders.dbf out/sample/orders-batch.csv -colnames
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  build/release/viewer/lumview out/sample/orders.dbf
else
  echo "No display: lumview runs for 5 seconds under Xvfb."
  timeout 5 xvfb-run -a build/release/viewer/lumview out/sample/orders.dbf || true
fi
