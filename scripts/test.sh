#!/usr/bin/env bash
# Runs every test: the C++ suite in the release build and again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Python suite
# against the release build's module. Ends with the wall and CPU time of each
# stage and the list of tests that passed only when run again: such a test
# fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
# Browser tests start a Chromium each: one test at a time per two cores, at
# least two (most tests wait on their browser more than they compute) and at
# most four, so a 2-core run is not a 4-browser run. A failed C++ test runs
# once more, to tell a flaky test from a broken one; a flaky one is listed at
# the end and fails the run all the same.
cores=$(nproc)
jobs=$(( cores / 2 ))
(( jobs >= 2 )) || jobs=2
(( jobs <= 4 )) || jobs=4
retry=(--repeat until-pass:2)
# The tests' time limits are safety nets (tests/support/time_scale.hpp,
# tests/python/conftest.py): stretched on a small machine, or by the caller.
export CORVANE_TEST_TIME_SCALE=${CORVANE_TEST_TIME_SCALE:-$(( cores <= 2 ? 2 : 1 ))}
logs="$root/build/test-logs"
mkdir -p "$logs"

status=0
started=$EPOCHREALTIME
# What git sees before the run: the run must leave the tree as it found it.
tree_before=$(git -C "$root" status --porcelain --untracked-files=all 2>/dev/null || true)
timings=()
retried=()

# Sets `cpu` to the user plus system seconds of the finished children of this
# shell (`times` must run in this shell, not in a subshell).
children_cpu() {
  times > "$logs/times"
  cpu=$(awk 'NR == 2 { split($0, t, /[ ms]+/); print t[1] * 60 + t[2] + t[3] * 60 + t[4] }' "$logs/times")
}

# stage NAME COMMAND...: runs the command, notes its times; a failure marks the run failed.
stage() {
  local name=$1 t0 c0 cpu rc=0
  shift
  echo "== $name"
  t0=$EPOCHREALTIME
  children_cpu
  c0=$cpu
  "$@" || rc=$?
  children_cpu
  timings+=("$(awk -v n="$name" -v t0="$t0" -v t1="$EPOCHREALTIME" -v c0="$c0" -v c1="$cpu" -v rc="$rc" \
    'BEGIN { printf "%-24s %8.1f s wall %8.1f s cpu%s", n, t1 - t0, c1 - c0, rc ? "   FAILED" : "" }')")
  [ "$rc" -eq 0 ] || status=1
  return "$rc"
}

# Names of the tests in a ctest log that failed a run and passed a later one.
passed_on_retry() {
  sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) \.* *(\*\*\*|Passed).*$/\1 \2/p' "$1" |
    awk '$2 == "Passed" { passed[$1] = 1 } $2 != "Passed" { failed[$1] = 1 }
         END { for (name in failed) if (name in passed) print name }' | sort
}

# ctest_stage FLAVOUR [ENV=VALUE...]: the C++ suite of one build tree.
ctest_stage() {
  local flavour=$1 rc=0 name
  shift
  env "$@" ctest --test-dir "build/$flavour" --output-on-failure -j "$jobs" "${retry[@]}" \
    2>&1 | tee "$logs/ctest-$flavour.log" || rc=$?
  for name in $(passed_on_retry "$logs/ctest-$flavour.log"); do retried+=("$flavour: $name"); done
  return "$rc"
}

# Each build stage builds what the stages after it run, nothing more: the
# release tree its test programs and the Python module (with the browser
# guard), the sanitizer tree its test programs.
stage "release build" bash scripts/build.sh release corvane_test_programs corvane_native corvane_cli || exit 1
stage "C++ tests (release)" ctest_stage release || true

stage "sanitizer build" bash scripts/build.sh asan corvane_test_programs || exit 1
stage "C++ tests (sanitizers)" ctest_stage asan \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 || true

# The module is built for the stable ABI: Debian's interpreter loads the same file.
# Files run in parallel (each keeps its own module-wide fixtures in one worker).
# Each run has scratch folders of its own: pytest keeps only the last three
# numbered ones under /tmp/pytest-of-<user>, so a pytest run beside this one
# would remove the folders of this run's tests while they use them.
python_tests() {
  local scratch rc=0
  scratch=$(mktemp -d /tmp/cvp.XXXXXX)
  env PYTHONPATH="$root/python" /usr/bin/python3 -m pytest -q -p no:cacheprovider --basetemp "$scratch" "$@" tests/python || rc=$?
  rm -rf "$scratch"
  return "$rc"
}
stage "Python tests" python_tests -n "$jobs" --dist loadfile -m "not realtime and not fuzz" || true
# Recordings through ffmpeg then run on their own: beside the other workers'
# browsers they would mostly count dropped frames.
stage "Python real-time tests" python_tests -m realtime || true

# Fuzzing: every target for a short, bounded time (two at once); a finding
# fails the run and stays in the target's seed corpus.
stage "fuzz targets (20 s each)" env CORVANE_FUZZ_JOBS=2 bash scripts/fuzz.sh all 20 || true
# The snapshot's two routes on random documents of fixed seeds, in the
# release build's module: a difference fails the run, minimized.
stage "snapshot fuzz (fixed seeds)" python_tests -m fuzz || true

# Tests write only into temporary folders, never into the checkout.
unchanged_tree() {
  local after
  after=$(git -C "$root" status --porcelain --untracked-files=all 2>/dev/null || true)
  [ "$after" = "$tree_before" ] && return 0
  echo "the test run changed the checkout:"
  diff <(echo "$tree_before") <(echo "$after") | sed -n 's/^> /  /p'
  return 1
}
stage "checkout left clean" unchanged_tree || true

echo
echo "== times"
printf '%s\n' "${timings[@]}"
children_cpu
awk -v t0="$started" -v t1="$EPOCHREALTIME" -v c="$cpu" 'BEGIN { printf "%-24s %8.1f s wall %8.1f s cpu\n", "total", t1 - t0, c }'
if ((${#retried[@]})); then
  echo
  echo "== tests that passed only when run again (flaky: each is a fault to fix):"
  printf '  %s\n' "${retried[@]}"
  status=1
fi
exit "$status"
