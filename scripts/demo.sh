#!/usr/bin/env bash
# The main job: builds the Python module when needed and runs examples/demo.py,
# which launches the local headless Chromium through corvane._native.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh release corvane_native
PYTHONPATH="$root/python" /usr/bin/python3 examples/demo.py
