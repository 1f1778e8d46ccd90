#!/usr/bin/env bash
# Installs the console's npm packages (fonts, test tools) from the lock file, once per lock file change.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f package.json ] || exit 0
stamp=node_modules/.orvanel-lock
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json "$stamp"
