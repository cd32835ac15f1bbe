#!/usr/bin/env bash
# Runs every test of the default build once under valgrind memcheck through ctest (`ctest -T
# memcheck`), each test in a process of its own as ctest runs it, and takes the verdict from ctest:
# it fails when a test fails (its exit code, WILL_FAIL, PASS_ and FAIL_REGULAR_EXPRESSION, as ctest
# judges them) or when memcheck finds a memory error or a leak (definite, indirect or possible) in
# a test or in a child it forks (they share its log, which ctest reads).
# - Tests of programs outside the build (scripts run by cmake or bash) are left to the ordinary
#   tiers: under valgrind they would only check cmake or bash, and the programs they start run
#   without it (no --trace-children).
# - A program's own operator new (allocation_tests makes allocations fail with one) is left to it
#   (somalloc=nouserintercepts) and memcheck watches the malloc beneath: replacing it too, valgrind
#   would serve some allocations itself, which then never fail and are freed by the wrong allocator.
# - The 1 GiB and 48 MiB files are skipped (DIP_SKIP_HUGE) and the soak is cut to 2 s
#   (DIP_SOAK_SECONDS): under valgrind they would take most of the tier's time.
# No suppressions are needed: the tests run clean as they are.
# Usage: .ci/valgrind.sh [build directory, default build/default]; JOBS (default: nproc) tests at
# a time.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build/default}")
jobs=${JOBS:-$(nproc)}

if [ ! -f "$build/CTestTestfile.cmake" ]; then
  cmake --preset default -B "$build" >/dev/null || exit 1
fi
cmake --build "$build" -j "$jobs" >/dev/null || exit 1

# The tests whose program is not one of the build's, as one regular expression of their names.
outside=$(ctest --test-dir "$build" --show-only=json-v1 |
  jq -r --arg build "$build/" '[.tests[] | select((.command[0] // "") | startswith($build) | not)
      | .name | gsub("(?<c>[][\\\\.^$*+?(){}|])"; "\\\(.c)")] | "^(" + join("|") + ")$"') || exit 1
skipped=$(ctest --test-dir "$build" -N -R "$outside" | sed -n 's/^Total Tests: //p')

start=$SECONDS
rm -f "$build"/Testing/Temporary/MemoryChecker.*.log
export DIP_SKIP_HUGE=1 DIP_SOAK_SECONDS=2
ctest --test-dir "$build" -T memcheck -j "$jobs" -E "$outside" --output-on-failure \
  --overwrite MemoryCheckType=Valgrind \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite MemoryCheckCommandOptions="--tool=memcheck --error-exitcode=99 --leak-check=full \
--soname-synonyms=somalloc=nouserintercepts --show-leak-kinds=definite,indirect,possible \
--errors-for-leak-kinds=definite,indirect,possible --num-callers=30" \
  >"$build/memcheck.log" 2>&1
rc=$?
# ctest's own account, then the memcheck log of every test it found defects in.
sed -n '/tests passed/,$p' "$build/memcheck.log"
if [ "$rc" != 0 ]; then
  sed -n 's/^ *[0-9]*\/[0-9]* MemCheck: #\([0-9]*\): .*Defects: .*/\1/p' "$build/memcheck.log" |
    while read -r n; do
      echo "--- memcheck log of test #$n"
      grep -E '^==[0-9]+== ' "$build/Testing/Temporary/MemoryChecker.$n.log" | head -n 60
    done
  echo "the whole ctest output: $build/memcheck.log"
fi
echo "valgrind: ctest -T memcheck in $((SECONDS - start)) s, exit code $rc;" \
     "$skipped tests of programs outside the build left to the other tiers"
exit "$rc"
