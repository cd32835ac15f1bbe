#!/usr/bin/env bash
# Runs the soak test for DIP_SOAK_SECONDS (default 60) in the default and the tsan build, one
# after the other, and prints its figures. Builds what is missing (presets default and tsan).
# Usage: .ci/soak.sh [default build directory [tsan build directory]]
set -uo pipefail
cd "$(dirname "$0")/.."
export DIP_SOAK_SECONDS=${DIP_SOAK_SECONDS:-60}
builds=("${1:-build/default}" "${2:-build/tsan}")
presets=(default tsan)
status=0
for i in 0 1; do
  preset=${presets[$i]}
  build=${builds[$i]}
  if [ ! -f "$build/CTestTestfile.cmake" ]; then
    cmake --preset "$preset" -B "$build" >/dev/null || { status=1; continue; }
  fi
  cmake --build "$build" -j "$(nproc)" --target soak_tests >/dev/null || { status=1; continue; }
  echo "soak in the $preset build, $DIP_SOAK_SECONDS s:"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    "$build/tests/soak/soak_tests" --gtest_brief=1 || status=1
done
exit $status
