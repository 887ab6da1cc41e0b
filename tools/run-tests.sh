#!/usr/bin/env bash
# Installs what is missing, builds every suite and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

preset=${TOLVO_TEST_PRESET:-default}
cmake --preset "$preset"
cmake --build --preset "$preset"
# The run protocol's integration suite under ThreadSanitizer; ctest runs its
# racy cases from this tree (label tsan).
cmake --preset tsan
cmake --build --preset tsan --target integration tolvo-headless-shell
# The runtime launcher is cross-built for Windows here; ctest installs the
# Windows Node.js, prepares the Wine prefix and runs its tests under Wine.
cmake --preset windows
cmake --build --preset windows

# Every test runs here: one whose build tree or tool is missing fails instead
# of being skipped.
export TOLVO_REQUIRE_ALL_TESTS=1
status=0
ctest --preset "$preset" || status=$?
if ((status == 0)); then
  echo "tolvo tests: all passed (preset $preset)"
else
  echo "tolvo tests: FAILED (preset $preset, ctest exit $status)"
fi
exit "$status"
