#!/usr/bin/env bash
# Sets up, builds and runs the main job on the bundled sample data.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
build/release/exporter/engine/sample_export samples/orders.tsv out/sample
for f in out/sample/*; do
  printf '\n== %s\n' "$f"
  cat "$f"
done
