#!/usr/bin/env bash
# Checks the house style without changing a file: every C++ source and header
# git tracks against the committed .clang-format, and every shell script
# through shellcheck -x (which follows the files a script sources), and the
# folders' include layers (scripts/check_layers.sh). Lists
# every finding and exits non-zero if there was one.
#
# VELUNOR_SKIP_FORMAT_CHECK=1 leaves out the clang-format part, for a tree
# that has not yet been through its formatting commit.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

if [ "${VELUNOR_SKIP_FORMAT_CHECK:-0}" != 1 ]; then
  mapfile -t sources < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
  if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "check_style: C++ sources differ from .clang-format (clang-format -i FILE fixes them)" >&2
    status=1
  fi
fi

if ! bash scripts/check_layers.sh; then
  status=1
fi

mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
if ! shellcheck -x "${scripts[@]}"; then
  echo "check_style: shellcheck has findings in the scripts above" >&2
  status=1
fi

exit "$status"
