#!/usr/bin/env bash
# The figures of docs/performance.md's section on the one-pass load, for one commit: the lines of
# code of src/, refresh_bench (refresh of 100 sections against its floors on both files, the
# reader against inih) and query_bench (GetDeviceInfo against a bare std::map lookup and copy).
# Run from a clean checkout of the commit; builds the default preset first.
# Usage: bench/figures.sh [output directory, default figures-<commit>]; JOBS (default 4) build jobs.
# Lines of code only, of any commit, without building: bench/figures.sh --loc COMMIT
set -uo pipefail
cd "$(dirname "$0")/.."

# Lines of code of src/ at a commit: the C++ files (.h, .cpp) git holds there, each line counted
# that is neither blank nor only a // comment (the sources have no /* */ comment blocks); wc -l
# beside it. Per directory, then the total.
loc() {  # $1: commit
  local commit=$1 dir files
  printf '%-16s %6s %6s\n' directory code lines
  for dir in $(git ls-tree -d --name-only "$commit" src/); do
    files=$(git ls-tree -r --name-only "$commit" "$dir/" | grep -E '\.(h|cpp)$')
    [ -n "$files" ] || continue
    printf '%-16s %6s %6s\n' "$dir/" \
      "$(for f in $files; do git show "$commit:$f"; done | grep -cvE '^\s*(//.*)?$')" \
      "$(for f in $files; do git show "$commit:$f"; done | wc -l)"
  done
  files=$(git ls-tree -r --name-only "$commit" src/ | grep -E '\.(h|cpp)$')
  printf '%-16s %6s %6s\n' total \
    "$(for f in $files; do git show "$commit:$f"; done | grep -cvE '^\s*(//.*)?$')" \
    "$(for f in $files; do git show "$commit:$f"; done | wc -l)"
}

if [ "${1:-}" = --loc ]; then
  loc "${2:-HEAD}"
  exit
fi

commit=$(git rev-parse --short HEAD)
out=${1:-figures-$commit}
mkdir -p "$out" || exit 1
{
  echo "commit $commit$(git diff --quiet HEAD -- src bench || echo ' (with uncommitted changes)')"
  date -u '+%Y-%m-%d %H:%M UTC'
  echo "$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p')"
  uptime
} | tee "$out/machine.txt"
loc HEAD | tee "$out/loc.txt"

cmake --preset default >/dev/null && cmake --build --preset default -j "${JOBS:-4}" \
  --target refresh_bench query_bench >/dev/null || exit 1
./build/default/bench/refresh_bench --benchmark_out="$out/refresh.json" \
  --benchmark_out_format=json >"$out/refresh.txt" 2>&1
refresh_rc=$?
./build/default/bench/query_bench >"$out/query.txt" 2>&1
query_rc=$?
uptime | tee -a "$out/machine.txt"

# The summaries: every goal and figure with its ratio of medians in that run.
for bench in refresh query; do
  echo "== ${bench}_bench (exit code $([ $bench = refresh ] && echo $refresh_rc || echo $query_rc))"
  sed -n '/^goal /,$p' "$out/$bench.txt"
done | tee "$out/summary.txt"
echo "raw output and JSON in $out/"
