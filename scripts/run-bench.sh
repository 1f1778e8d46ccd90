#!/usr/bin/env bash
# Runs every benchmark under bench/ on a built tree, one after the other, each beside its peer tool.
# A benchmark that fails is reported and the others still run; the exit code says whether all ran.
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
rc=0
run() {
  echo "== $*"
  "$@" || { echo "benchmark failed: $*" >&2; rc=1; }
}
run "$build/bench/state_json/bench_state_json"
run python3 bench/state_json/read_peers.py "$build/bench/state_json/bench_state_json"
run "$build/bench/printers/printers_bench"
run "$build/bench/print_engine/print_engine_bench"
run python3 bench/startup/run.py "$build"
run node bench/console/logs_redraw.mjs
run python3 bench/e2e/broker_roundtrip.py "$build/host/src/orvanel" "$build/host/tests/support/cups/private-cupsd"
run python3 bench/download/run.py "$build"
run python3 bench/e2e/job_memory.py "$build/host/src/orvanel" "$build/host/tests/support/cups/private-cupsd"
exit $rc
