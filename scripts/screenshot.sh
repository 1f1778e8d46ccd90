#!/usr/bin/env bash
# Takes docs/dashboard.png, the README's picture of the Dashboard, from the real window under Xvfb.
# Run by hand after a build (make build); not part of make test. The console's icons for activity items and
# the computer label are emoji: without a colour emoji font (fonts-noto-color-emoji) they show as blanks.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if ! fc-list 2>/dev/null | grep -qi emoji; then
  echo "screenshot: no emoji font installed; the activity icons will be missing" >&2
fi
python3 host/tests/e2e/dashboard_screenshot.py "$build/host/src/orvanel" \
  "$build/host/tests/support/cups/private-cupsd" docs/dashboard.png
