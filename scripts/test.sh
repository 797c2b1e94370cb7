#!/usr/bin/env bash
# Runs every test: the C++ suite in the release build and again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Python suite
# against the release build's module.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
# Browser tests start a Chromium each: keep the parallelism modest, and give a
# test that fails under load one more run.
jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
retry=(--repeat until-pass:2)

status=0
echo "== release build"
bash scripts/build.sh release
echo "== C++ tests (release)"
ctest --test-dir build/release --output-on-failure -j "$jobs" "${retry[@]}" || status=1

echo "== sanitizer build"
bash scripts/build.sh asan
echo "== C++ tests (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" "${retry[@]}" || status=1

echo "== Python tests"
# The module is built for the stable ABI: Debian's interpreter loads the same file.
PYTHONPATH="$root/python" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python || status=1

# Fuzzing: every target for a short, bounded time (two at once); a finding
# fails the run and stays in the target's seed corpus.
echo "== fuzz targets (20 s each)"
CORVANE_FUZZ_JOBS=2 bash scripts/fuzz.sh all 20 || status=1

exit "$status"
