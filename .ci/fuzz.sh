#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang 14, libFuzzer, address and undefined-behaviour
# sanitizers) and runs each one for a bounded time over its committed seeds and past findings.
# Fails on any finding; copies the inputs that found something to build/fuzz/findings/<target>/.
# DIP_FUZZ_SECONDS sets the time per target (default 60); the targets run side by side.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${DIP_FUZZ_SECONDS:-60}
targets=(fuzz_deviceinfo_file fuzz_queries fuzz_aes)

cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}" >/dev/null || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

start=$SECONDS
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
        -artifact_prefix="$work/$target/artifacts/")
  [ -f "fuzz/$target.dict" ] && args+=(-dict="$root/fuzz/$target.dict")
  [ "$target" = fuzz_deviceinfo_file ] && args+=(-max_len=4200)  # past one 4096-byte chunk
  # Paths are absolute: the targets work in a private directory of their own.
  dirs=("$work/$target/corpus" "$root/fuzz/corpus/$target")
  [ -d "fuzz/regressions/$target" ] && dirs+=("$root/fuzz/regressions/$target")
  ( "build/fuzz/fuzz/$target" "${args[@]}" "${dirs[@]}" >"$work/$target/log" 2>&1
    echo $? >"$work/$target/rc" ) &
done
wait
elapsed=$((SECONDS - start))

status=0
total=0
for target in "${targets[@]}"; do
  rc=$(cat "$work/$target/rc")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log")
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$work/$target/log")
  total=$((total + ${runs:-0}))
  findings=$(find "$work/$target/artifacts" -type f | wc -l)
  echo "fuzz $target: ${runs:-0} executions in ${seconds} s, peak RSS ${rss:-?} MB, exit $rc, findings $findings"
  if [ "$rc" != 0 ] || [ "$findings" != 0 ] || [ -z "$runs" ]; then
    status=1
    tail -n 60 "$work/$target/log"
    mkdir -p "build/fuzz/findings/$target"
    cp "$work/$target/artifacts/"* "build/fuzz/findings/$target/" 2>/dev/null || true
  fi
done
echo "fuzz: $total executions over ${#targets[@]} targets in ${elapsed} s wall time"
exit $status
