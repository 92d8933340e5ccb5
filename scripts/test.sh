#!/usr/bin/env bash
# Installs what Velunor needs, builds it with warnings as errors, runs every
# test and checks the house style (scripts/check_style.sh). With --sanitize it does the same in a separate build folder with
# AddressSanitizer and UndefinedBehaviorSanitizer. With --all (what CI runs)
# it does both, then runs each fuzz target for a bounded time.
#
# With --stress (alone or beside --sanitize) the tests run with two
# CPU-bound processes beside them, as on a busy two-core machine: a test
# that passes only on an idle machine fails here. Options after -- go to
# CTest, to choose and repeat tests:
#   scripts/test.sh --stress -- -R '^simdrive\.' --repeat until-fail:5
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/test.sh [--all | [--sanitize] [--stress] [-- CTEST_OPTION...]]" >&2
  exit 2
}

sanitize=0
stress=0
ctest_options=()
while [ "$#" -gt 0 ]; do
  case $1 in
    --all)
      [ "$#" -eq 1 ] || usage
      bash scripts/test.sh
      bash scripts/test.sh --sanitize
      bash tests/fuzz/run_fuzzers.sh
      exit 0
      ;;
    --sanitize) sanitize=1 ;;
    --stress) stress=1 ;;
    --)
      shift
      ctest_options=("$@")
      break
      ;;
    *) usage ;;
  esac
  shift
done

bash scripts/install-deps.sh

build=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUNOR_WERROR=ON)
if [ "$sanitize" -eq 1 ]; then
  build="build-sanitize"
  options+=(-DVELUNOR_SANITIZE=ON)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi

jobs=$(nproc)
cmake -S . -B "$build" "${options[@]}"
cmake --build "$build" -j"$jobs"

# The load starts once the build is done and ends with this script, however
# it ends: each busy loop is ended by its own id.
busy=()
end_load() {
  if [ "${#busy[@]}" -gt 0 ]; then
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
    busy=()
  fi
}
trap end_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ "$stress" -eq 1 ]; then
  for _ in 1 2; do
    sh -c 'while :; do :; done' &
    busy+=("$!")
  done
  echo "test.sh: the tests run beside two busy loops (${busy[*]})"
fi

started=$SECONDS
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 "${ctest_options[@]}"
end_load
echo "test.sh: the tests took $((SECONDS - started)) s"

# The style check comes last so that a finding there does not hide the
# suite's results; the sanitizer build has the same sources, checked once.
if [ "$sanitize" -eq 0 ]; then
  bash scripts/check_style.sh
fi
