#!/usr/bin/env bash
# Runs every test of the default build once under valgrind memcheck, each test in a process of
# its own as ctest runs it, and fails on any memory error or leak (definite, indirect or possible).
# Tests of programs outside the build (scripts run by cmake) are left to the ordinary tiers. A
# program's own operator new (allocation_tests makes allocations fail with one) is left to it
# (somalloc=nouserintercepts) and memcheck watches the malloc beneath: replacing it too, valgrind
# would serve some allocations itself, which then never fail and are freed by the wrong allocator.
# The 1 GiB and 48 MiB files are skipped (DIP_SKIP_HUGE) and the soak is cut to 2 s
# (DIP_SOAK_SECONDS).
# Usage: .ci/valgrind.sh [build directory, default build/default]
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build/default}")
jobs=$(nproc)

if [ ! -f "$build/CTestTestfile.cmake" ]; then
  cmake --preset default -B "$build" >/dev/null || exit 1
fi
cmake --build "$build" -j "$jobs" >/dev/null || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ctest --test-dir "$build" --show-only=json-v1 |
  jq -c '.tests[] | {name, command,
      dir: ([(.properties // [])[] | select(.name == "WORKING_DIRECTORY") | .value][0] // "."),
      env: ([(.properties // [])[] | select(.name == "ENVIRONMENT") | .value][0] // []),
      willfail: ([(.properties // [])[] | select(.name == "WILL_FAIL") | .value][0] // false),
      pass: ([(.properties // [])[] | select(.name == "PASS_REGULAR_EXPRESSION") | .value][0] // []),
      fail: ([(.properties // [])[] | select(.name == "FAIL_REGULAR_EXPRESSION") | .value][0] // [])}' \
  >"$work/tests.jsonl" || exit 1

# Whether a finished test passed: valgrind found nothing, and the test's own outcome is what ctest
# would call a pass (exit code, WILL_FAIL, PASS_ and FAIL_REGULAR_EXPRESSION).
judge() {  # $1: the test as JSON, $2: exit code, $3: log
  local test=$1 rc=$2 log=$3 pattern
  [ "$rc" = 99 ] && { echo "memcheck errors"; return 1; }
  grep -qE '^==[0-9]+== ERROR SUMMARY: [1-9]' "$log" && { echo "memcheck errors in a child"; return 1; }
  while IFS= read -r pattern; do
    [ -n "$pattern" ] && grep -qE -- "$pattern" "$log" && { echo "output matches FAIL_REGULAR_EXPRESSION"; return 1; }
  done < <(jq -r '.fail[]' <<<"$test")
  if [ "$(jq -r '.pass | length' <<<"$test")" != 0 ]; then
    while IFS= read -r pattern; do
      grep -qE -- "$pattern" "$log" && return 0
    done < <(jq -r '.pass[]' <<<"$test")
    echo "output lacks PASS_REGULAR_EXPRESSION"
    return 1
  fi
  if [ "$(jq -r .willfail <<<"$test")" = true ]; then
    [ "$rc" != 0 ] || { echo "passed although it must fail"; return 1; }
  elif [ "$rc" != 0 ]; then
    echo "test failed with $rc"
    return 1
  fi
}

run_one() {  # $1: index, $2: the test as JSON
  local n=$1 test=$2 dir rc
  local -a command env
  dir=$(jq -r .dir <<<"$test")
  mapfile -t command < <(jq -r '.command[]' <<<"$test")
  mapfile -t env < <(jq -r '.env[]' <<<"$test")
  ( cd "$dir" && env "${env[@]}" DIP_SKIP_HUGE=1 DIP_SOAK_SECONDS=2 timeout 1200 \
      valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
               --soname-synonyms=somalloc=nouserintercepts \
               --show-leak-kinds=definite,indirect,possible \
               --errors-for-leak-kinds=definite,indirect,possible \
               --num-callers=30 "${command[@]}" ) >"$work/$n.log" 2>&1
  rc=$?
  if judge "$test" "$rc" "$work/$n.log" >"$work/$n.verdict"; then
    echo pass >"$work/$n.verdict"
  fi
  jq -r .name <<<"$test" >"$work/$n.name"
}

start=$SECONDS
n=0
skipped=0
while IFS= read -r test; do
  program=$(jq -r '.command[0] // ""' <<<"$test")
  if [[ "$program" != "$build"/* ]]; then
    skipped=$((skipped + 1))
    continue
  fi
  n=$((n + 1))
  run_one "$n" "$test" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done <"$work/tests.jsonl"
wait

failed=0
for ((i = 1; i <= n; i++)); do
  verdict=$(cat "$work/$i.verdict")
  if [ "$verdict" != pass ]; then
    failed=$((failed + 1))
    echo "--- $(cat "$work/$i.name"): $verdict"
    grep -E '^==[0-9]+== ' "$work/$i.log" | head -n 60
    tail -n 20 "$work/$i.log"
  fi
done
echo "valgrind: $n tests under memcheck in $((SECONDS - start)) s, $failed failed;" \
     "$skipped tests left to the other tiers"
[ "$failed" = 0 ] && [ "$n" -gt 0 ]
