#!/usr/bin/env bash
# Fill and submit a form with the snapshot-interact-verify pattern.
#
# Usage: form-automation.sh <form-url> <expected-text-after-submit>
#
# Edit the FIELDS below: each line is "<label>|<value>", the label as the
# form shows it. Values that are secrets come from the environment, never
# from this file.
set -euo pipefail

URL="${1:?usage: form-automation.sh <form-url> <expected-text>}"
EXPECT="${2:?usage: form-automation.sh <form-url> <expected-text>}"
export CORVANE_SESSION="${CORVANE_SESSION:-form}"

FIELDS=(
  "Name|Ada Lovelace"
  "Email|ada@example.com"
)
SUBMIT_LABEL="Submit"

trap 'corvane close >/dev/null 2>&1 || true' EXIT

# 1. Open the form and look at it.
corvane open "$URL"
corvane snapshot -i

# 2. Fill each field by its label.
for field in "${FIELDS[@]}"; do
  label="${field%%|*}"
  value="${field#*|}"
  corvane find label "$label" fill "$value"
done

# 3. Check what was entered before submitting.
corvane snapshot -i

# 4. Submit and verify the result page says what it should.
corvane find role button click --name "$SUBMIT_LABEL"
corvane wait --text "$EXPECT" --timeout 15000
corvane screenshot ./form-result.png
echo "Form submitted; the page shows: $EXPECT"
