#!/usr/bin/env bash
# Runs every test: the host's GoogleTest suites through ctest, then the console's Node tests.
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
jobs=$(nproc)
rc=0
# Bad input never crashes the state file's reader: a libFuzzer run with clang, bounded in time, on a
# build of its own. A crash fails the run and leaves the input that caused it in the log.
if command -v clang++ >/dev/null 2>&1; then
  fuzz="$build/fuzz"
  mkdir -p "$fuzz/corpus"
  if cmake -S host/fuzz -B "$fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >"$fuzz/configure.log" 2>&1 &&
    cmake --build "$fuzz" >"$fuzz/build.log" 2>&1; then
    if "$fuzz/state_file_fuzz" -max_total_time="${FUZZ_SECONDS:-30}" -max_len=4096 -timeout=10 \
      -artifact_prefix="$fuzz/" "$fuzz/corpus" host/fuzz/seeds >"$fuzz/fuzz.log" 2>&1; then
      echo "fuzz: state file reader, $(grep -Eo 'Done [0-9]+ runs' "$fuzz/fuzz.log" | grep -Eo '[0-9]+') inputs, no failure"
    else
      echo "fuzz: the state file reader failed; see $fuzz/fuzz.log" >&2
      tail -n 40 "$fuzz/fuzz.log" >&2
      rc=1
    fi
  else
    echo "fuzz: the fuzz target did not build; see $fuzz/build.log" >&2
    cat "$fuzz/configure.log" "$fuzz/build.log" | tail -n 40 >&2
    rc=1
  fi
else
  echo "fuzz: clang++ is missing, the fuzz run is skipped" >&2
fi
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$jobs" || rc=1
if [ -d tests ] && ls tests/*.test.mjs >/dev/null 2>&1; then
  node --test --test-concurrency="$jobs" tests/ || rc=1
fi
exit $rc
