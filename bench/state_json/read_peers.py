#!/usr/bin/env python3
"""The state file's read beside readers outside the process, in one run: the program's reader (one or more
builds of bench_state_json, e.g. before and after a change), nlohmann/json in the same binary, and Python's
json.load of the same file. Rounds are interleaved so that a busy machine weighs on every reader alike.

usage: python3 bench/state_json/read_peers.py BENCH [BENCH ...] [--rounds N]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import timeit


def bench_read(binary):
    out = subprocess.run([binary, "--benchmark_filter=^Read_", "--benchmark_format=json",
                          "--benchmark_min_time=0.5"], check=True, capture_output=True, text=True).stdout
    times = {b["name"]: b["real_time"] / 1e6 for b in json.loads(out)["benchmarks"]}  # ns -> ms
    return times["Read_Ours"], times["Read_Nlohmann"]


def python_read(path, loops=200):
    def once():
        with open(path, "rb") as f:
            json.load(f)
    return min(timeit.repeat(once, number=loops, repeat=5)) / loops * 1e3  # ms


def main(argv):
    rounds = 5
    if "--rounds" in argv:
        at = argv.index("--rounds")
        rounds = int(argv[at + 1])
        del argv[at:at + 2]
    binaries = argv
    if not binaries:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "settings.json")
        subprocess.run([binaries[0], "--write-state=" + path], check=True)
        ours = {b: [] for b in binaries}
        nlohmann, python = [], []
        for _ in range(rounds):
            for b in binaries:
                mine, theirs = bench_read(b)
                ours[b].append(mine)
                nlohmann.append(theirs)
            python.append(python_read(path))
        size = os.path.getsize(path)
    peer = statistics.median(python)
    print(f"state file: {size} bytes, 200 print-log entries; medians of {rounds} interleaved rounds")
    print("| reader | ms per read | ratio to json.load |")
    print("|---|---|---|")
    for b in binaries:
        m = statistics.median(ours[b])
        print(f"| {b} | {m:.4f} | {m / peer:.3f} |")
    n = statistics.median(nlohmann)
    print(f"| nlohmann/json | {n:.4f} | {n / peer:.3f} |")
    print(f"| python3 json.load | {peer:.4f} | 1.000 |")
    if len(binaries) > 1:
        first, last = statistics.median(ours[binaries[0]]), statistics.median(ours[binaries[-1]])
        print(f"last / first build: {last / first:.3f}")


if __name__ == "__main__":
    main(sys.argv[1:])
