#!/usr/bin/env bash
# The main job: builds the engine and runs its quick check against a real
# headless Chromium.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh release
ctest --test-dir build/release -R '^Smoke\.' --output-on-failure
