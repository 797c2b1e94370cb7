#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh [release|asan] [ninja targets...]
# release: g++, -O2 with line tables. asan: clang 16 with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage, so the same objects
# serve the sanitizer test programs and the fuzz targets (scripts/fuzz.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-release}"
shift || true
case "$flavour" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    flags=(-DCMAKE_BUILD_TYPE=Sanitize -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF
                  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16) ;;
  *) echo "usage: scripts/build.sh [release|asan] [targets...]" >&2; exit 2 ;;
esac
dir="$root/build/$flavour"
# A tree configured with other settings (another compiler, say) starts afresh.
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/configured-with" 2>/dev/null)" != "${flags[*]}" ]; then
  cmake --fresh -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  echo "${flags[*]}" > "$dir/configured-with"
fi
cmake --build "$dir" -- "$@"
