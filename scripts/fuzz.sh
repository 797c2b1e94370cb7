#!/usr/bin/env bash
# Builds the libFuzzer targets (in the sanitizer tree, build/asan) and runs them:
#   scripts/fuzz.sh [target|all] [seconds]      (defaults: all, 20)
# Each target starts from its seeds in tests/fuzz/<target>/corpus and keeps
# what it learns in build/fuzz/corpus/<target>. An input that crashes, leaks,
# hangs or breaks a property is written into the seed corpus as
# crash-/leak-/timeout-/oom-<sha1>, so every later run replays it; the script
# then fails. CORVANE_FUZZ_JOBS (default 1) runs that many targets at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
which="${1:-all}"
seconds="${2:-20}"
jobs="${CORVANE_FUZZ_JOBS:-1}"
dir="$root/build/fuzz"  # what the runs learn and print

targets=()
for d in tests/fuzz/*/; do
  [ -f "$d/fuzz.cpp" ] && targets+=("$(basename "$d")")
done
if [ "$which" != all ]; then
  [ -f "tests/fuzz/$which/fuzz.cpp" ] || { echo "no fuzz target '$which' (have: ${targets[*]})" >&2; exit 2; }
  targets=("$which")
fi

bash "$root/scripts/build.sh" asan "${targets[@]/#/fuzz_}"
programs="$root/build/asan/tests/fuzz"

mkdir -p "$dir/logs" "$dir/dict"
# One target for `seconds`; prints its summary line, fails on a finding.
run_one() {
  local t="$1" seconds="$2" root="$3" dir="$4" programs="$5"
  local log="$dir/logs/$t.log" work="$dir/corpus/$t" dict="$dir/dict/$t.dict"
  mkdir -p "$work"
  cat "$root/tests/fuzz/common.dict" > "$dict"
  [ -f "$root/tests/fuzz/$t/dict" ] && cat "$root/tests/fuzz/$t/dict" >> "$dict"
  local status=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=64 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$programs/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -dict="$dict" -artifact_prefix="$root/tests/fuzz/$t/corpus/" \
    "$work" "$root/tests/fuzz/$t/corpus" >"$log" 2>&1 || status=$?
  local execs cov ft
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  if [ "$status" -ne 0 ]; then
    echo "$t: FINDING (exit $status) after ${execs:-?} runs; see $log"
    grep -m3 -E 'ERROR|fuzz finding|runtime error|Test unit written' "$log" | sed 's/^/  /'
    return 1
  fi
  echo "$t: ${execs:-0} runs in ${seconds} s, coverage ${cov:-0} edges, ${ft:-0} features, corpus $(ls "$work" | wc -l) inputs"
}
export -f run_one

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$root" "$dir" "$programs" || status=1
exit "$status"
