#!/usr/bin/env bash
# Runs every test: the host's GoogleTest suites through ctest, then the console's Node tests.
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
jobs=$(nproc)
rc=0
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$jobs" || rc=1
if [ -d tests ] && ls tests/*.test.mjs >/dev/null 2>&1; then
  node --test --test-concurrency="$jobs" tests/ || rc=1
fi
exit $rc
