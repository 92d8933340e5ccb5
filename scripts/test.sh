#!/usr/bin/env bash
# Installs what Velunor needs, builds it with warnings as errors, runs every
# test and checks the house style (scripts/check_style.sh). With --sanitize it does the same in a separate build folder with
# AddressSanitizer and UndefinedBehaviorSanitizer. With --all (what CI runs)
# it does both, then runs each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--all" ]; then
  bash scripts/test.sh
  bash scripts/test.sh --sanitize
  bash tests/fuzz/run_fuzzers.sh
  exit 0
fi

bash scripts/install-deps.sh

build=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUNOR_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build="build-sanitize"
  options+=(-DVELUNOR_SANITIZE=ON)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi

jobs=$(nproc)
cmake -S . -B "$build" "${options[@]}"
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600

# The style check comes last so that a finding there does not hide the
# suite's results; the sanitizer build has the same sources, checked once.
if [ "${1:-}" != "--sanitize" ]; then
  bash scripts/check_style.sh
fi
