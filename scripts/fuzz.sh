#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, preset "fuzz") and runs each for SECONDS seconds over
# its seed corpus. New inputs go to a scratch folder, so the committed corpus stays as it is.
#   scripts/fuzz.sh [SECONDS]      default 60
# A fuzz target joins by depending on the "fuzzers" target and writing "<binary>.corpus"
# (the path of its seed folder) beside its binary.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
while IFS= read -r list; do
  bin=${list%.corpus}
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  mkdir -p "$work/$name"
  echo "fuzz: $name for ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$name/" "$work/$name" "$(cat "$list")" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log" >&2
    mkdir -p build/fuzz/crashes
    cp "$work/$name"/crash-* "$work/$name"/timeout-* "$work/$name"/oom-* build/fuzz/crashes/ 2>/dev/null || true
    echo "fuzz: $name FAILED (inputs kept in build/fuzz/crashes)" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$work/$name.log" | tail -n 2 || true
  fi
done < <(find build/fuzz -name '*.corpus' -type f | sort)
exit $status
