#!/usr/bin/env bash
# What a repair from CTDB costs at a run's end, against a plain pass over
# the same audio (the checksums a rip computes anyway), on a disc of
# MINUTES minutes kept in a scratch folder as a run keeps its tracks:
# the syndromes pass (npar 8 and 16), and the offset search, plan and
# mended copy for a burst of 30 wrong sectors. Prints the seconds and the
# ratios; see bench/repair_benchmark.cpp.
#
# Usage: bench/repair_cost.sh [BUILD_DIR] [MINUTES] [ROUNDS]
set -euo pipefail
build=$(realpath "${1:-build}")
minutes=${2:-10}
rounds=${3:-3}
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
"$build/bench/velunor-repair-benchmark" "$here" "$minutes" "$rounds"
