# shellcheck shell=bash
# What the install, package and demo tests share, sourced by them: a scratch folder
# in $scratch, removed at exit, and fail, which ends the test as failed with
# message $*.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
