#!/usr/bin/env bash
# Log in once, save the session's state, and reuse it on later runs.
#
# Usage: authenticated-session.sh <login-url> <page-after-login-url>
#   APP_USERNAME, APP_PASSWORD  the credentials (from the environment only)
#   STATE_FILE                  where the state is kept (default ./auth-state.json)
#
# The state file holds live session cookies: keep it private and out of
# version control.
set -euo pipefail

LOGIN_URL="${1:?usage: authenticated-session.sh <login-url> <page-after-login-url>}"
HOME_URL="${2:?usage: authenticated-session.sh <login-url> <page-after-login-url>}"
STATE_FILE="${STATE_FILE:-./auth-state.json}"
export CORVANE_SESSION="${CORVANE_SESSION:-auth}"

trap 'corvane close >/dev/null 2>&1 || true' EXIT

if [[ -f "$STATE_FILE" ]]; then
  # Reuse: start the browser from the saved state and check it still works.
  corvane launch --state "$STATE_FILE"
  corvane open "$HOME_URL"
  if corvane wait --url "$HOME_URL" --timeout 5000 >/dev/null 2>&1; then
    echo "Logged in from $STATE_FILE"
    corvane snapshot -i
    exit 0
  fi
  echo "Saved state no longer logs in; logging in again" >&2
  corvane close
fi

: "${APP_USERNAME:?set APP_USERNAME}"
: "${APP_PASSWORD:?set APP_PASSWORD}"

# Log in through the form: find the fields by their labels.
corvane open "$LOGIN_URL"
corvane snapshot -i
corvane find label "Email" fill "$APP_USERNAME"
corvane find label "Password" fill "$APP_PASSWORD"
corvane find role button click --name "Sign in"
corvane wait --url "$HOME_URL" --timeout 20000

# Save cookies and web storage for the next run.
corvane state save "$STATE_FILE"
chmod 600 "$STATE_FILE"
echo "Logged in; state saved to $STATE_FILE"
