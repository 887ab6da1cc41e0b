#!/usr/bin/env bash
# Runs a test that needs something outside this build tree (another preset's
# build, Wine), or skips it with exit code 77 and says what is missing and how
# to get it. tools/run-tests.sh sets TOLVO_REQUIRE_ALL_TESTS=1, which turns a
# missing piece into a failure, so that its tests cannot be skipped there.
# usage: run-if-built.sh [--needs <file> <how to get it>]... -- <command...>
set -uo pipefail

missing=()
while (($# > 0)) && [[ $1 == --needs ]]; do
  [[ -e $2 ]] || missing+=("$2 does not exist: $3")
  shift 3
done
[[ ${1-} == -- ]] && shift

if ((${#missing[@]} > 0)); then
  for reason in "${missing[@]}"; do echo "$reason"; done
  if [[ ${TOLVO_REQUIRE_ALL_TESTS-} == 1 ]]; then
    echo "FAILED: TOLVO_REQUIRE_ALL_TESTS=1 allows no skipped test"
    exit 1
  fi
  echo "SKIPPED"
  exit 77
fi
exec "$@"
