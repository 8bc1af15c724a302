#!/usr/bin/env bash
# Sets up, builds and runs every test through CTest.
#   scripts/test.sh          release build with debug info
#   scripts/test.sh asan     AddressSanitizer + UBSan build
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}

bash scripts/setup.sh
# Compiled objects are shared between clones of the repo: paths are hashed relative to it.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# Throwaway PostgreSQL, MariaDB and Firebird for the tests that need a real database; they
# are stopped however the run ends.
servers=$(bash scripts/test-servers.sh start)
eval "$servers"
trap 'bash scripts/test-servers.sh stop "$VX_TEST_SERVERS_DIR"' EXIT
if [ "$preset" = asan ]; then
  # Leaks that system libraries keep for the life of a process are not ours to report.
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-system.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
ctest --preset "$preset" -j2
bash scripts/fuzz.sh 20
