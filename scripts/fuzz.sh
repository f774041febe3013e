#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ (or $KESH_FUZZ_BUILD_DIR) and
# runs each for a while, as many at a time as there are cores ($KESH_FUZZ_JOBS).
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]      default: 20 seconds, every target
# Seeds come from kesh-fuzz-seeds (and fuzz/corpus/<target>/ when present); what a target learns
# stays in <build>/fuzz-corpus/<target>/ for the next run. A crash, leak, timeout or failed check
# keeps its input in <build>/fuzz-crashes/<target>/; the script goes on with the other targets
# and exits with status 1 at the end, naming the kept inputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESH_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-${KESH_FUZZ_SECONDS:-20}}
[ $# -gt 0 ] && shift
cc=${KESH_FUZZ_CC:-clang-14}
cxx=${KESH_FUZZ_CXX:-clang++-14}

CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${KESH_BUILD_TYPE:-RelWithDebInfo} \
  -DKESH_FUZZ=ON -DKESH_TESTS=OFF -DKESH_GUI=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target kesh-fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then mapfile -t targets < "$build/fuzz-targets.txt"; fi

seeds=$build/fuzz-seeds
rm -rf "$seeds"
"$build/fuzz/kesh-fuzz-seeds" "$seeds"

# The targets write their files into a scratch folder under TMPDIR: memory-backed when there is
# one, since the atomic writes of the list files flush to disk on every input.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
# UBSan reports end the run like any other fault.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

jobs=${KESH_FUZZ_JOBS:-$(nproc)}

# One target for the given time; its status goes to a file, as it runs in the background.
run_target() {
  local target=$1 corpus=$build/fuzz-corpus/$1 crashes=$build/fuzz-crashes/$1 status=0
  mkdir -p "$corpus" "$crashes" "$seeds/$target"
  local inputs=("$corpus" "$seeds/$target")
  [ -d "$root/fuzz/corpus/$target" ] && inputs+=("$root/fuzz/corpus/$target")
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "${inputs[@]}" >"$build/fuzz-$target.log" 2>&1 || status=$?
  echo "$status" >"$build/fuzz-$target.status"
}

# $jobs targets at a time.
running=0
for target in "${targets[@]}"; do
  rm -f "$build/fuzz-$target.status"
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
printf '%-20s %8s %12s %10s\n' target seconds executions exec/s
for target in "${targets[@]}"; do
  log=$build/fuzz-$target.log
  status=$(cat "$build/fuzz-$target.status" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  printf '%-20s %8s %12s %10s\n' "$target" "$seconds" "${runs:-?}" "${rate:-?}"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "  $target failed (status $status), see $log" >&2
    grep -E 'ERROR|fuzz check failed|SUMMARY' "$log" | head -5 >&2 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}; inputs kept:" >&2
  for target in "${failed[@]}"; do ls -1 "$build/fuzz-crashes/$target" | sed "s|^|  $build/fuzz-crashes/$target/|" >&2; done
  exit 1
fi
