#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one,
# starting from its committed corpus, for a bounded time.
#   FUZZ_SECONDS    seconds per target (default 60)
#   FUZZ_BUILD_DIR  the build folder (default build-fuzz)
# New inputs the runs find go to build-fuzz/corpus/<name>/, never into the
# committed corpus; a crash leaves its input in build-fuzz/crashes/ and fails
# the script.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
targets=(batch_line_fuzzer command_line_fuzzer drive_path_fuzzer cdda_arguments_fuzzer
         http_answer_fuzzer)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELUNOR_FUZZ=ON -DVELUNOR_WERROR=ON >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

mkdir -p "$build/crashes"
for target in "${targets[@]}"; do
  name="${target%_fuzzer}"
  work="$build/corpus/$name"
  mkdir -p "$work"
  echo "== $target: ${seconds}s"
  # An input takes microseconds; the limit for one, which catches a hang,
  # leaves a busy machine its pauses.
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$name-" \
    "$work" "tests/fuzz/corpus/$name"
done
