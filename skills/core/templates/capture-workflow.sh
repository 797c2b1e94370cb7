#!/usr/bin/env bash
# Capture one page four ways: a full-page screenshot, its accessibility
# structure, its text and a PDF.
#
# Usage: capture-workflow.sh <url> [output-dir]
#   CORVANE_SESSION  session to use (default: "capture")
set -euo pipefail

URL="${1:?usage: capture-workflow.sh <url> [output-dir]}"
OUT="${2:-./capture}"
export CORVANE_SESSION="${CORVANE_SESSION:-capture}"

mkdir -p "$OUT"
trap 'corvane close >/dev/null 2>&1 || true' EXIT

# Load the page and let its requests settle.
corvane open "$URL" --wait-until networkidle

# Picture of the whole document, not just the viewport.
corvane screenshot "$OUT/page.png" --full

# Structure: the full accessibility tree, with link addresses.
corvane snapshot --urls > "$OUT/structure.txt"

# Text as a reader sees it.
corvane get text body > "$OUT/text.txt"

# Printable copy with backgrounds.
corvane pdf "$OUT/page.pdf"

echo "Captured $URL into $OUT: page.png, structure.txt, text.txt, page.pdf"
