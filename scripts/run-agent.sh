#!/usr/bin/env bash
# Starts the built agent. It lives in the notification area; closing its window only hides it.
set -euo pipefail
build=${1:-build}
exe="$build/host/src/orvanel"
if [ ! -x "$exe" ]; then
  echo "The agent is not built yet: run make build first." >&2
  exit 1
fi
exec "$exe"
