#!/usr/bin/env python3
"""Start-up, memory and bridge throughput of the program, side by side with the floor: a minimal WebKitGTK
window that serves the same compiled-in page and answers its calls without anything else.

Usage: bench/startup/run.py [BUILD]   (default build/; needs build/host/src/orvanel and
       build/bench/startup/orvanel_startup_floor). Runs under a private Xvfb.
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "host", "tests", "shell"))
from xvfb_support import Desktop  # noqa: E402
from xvfb_shell_test import WebDriver  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "10"))
CALLS = int(os.environ.get("CALLS", "3000"))


def tree(pid):
    """pid and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(c for c, pp in parents.items() if pp == p)
    return out


def pss_mb(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                total += int(re.search(r"^Pss:\s+(\d+) kB", f.read(), re.M).group(1))
        except (OSError, AttributeError):
            pass
    return total / 1024


def stop(proc):
    for p in reversed(tree(proc.pid)):
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait()


def first_call(desk, argv, extra_env):
    """Milliseconds from the spawn to the page's first bridge call, and the running process."""
    env = dict(desk.env, **extra_env)
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        m = re.match(r"bridge: first call .*?(\d+) us", line)
        if m:
            return (int(m.group(1)) / 1e6 - start) * 1000, proc
    raise AssertionError(f"{argv[0]} ended before its first bridge call")


def measure(desk, argv, extra_env):
    ms, proc = first_call(desk, argv, extra_env)
    time.sleep(3)  # the page settles: fonts, images, the boot's remaining calls
    mb = pss_mb(proc.pid)
    stop(proc)
    return ms, mb


THROUGHPUT = r"""
const done = arguments[arguments.length - 1];
const n = arguments[0];
import('orvanel://localhost/bridge.js').then(async ({ invoke }) => {
  let t = performance.now();
  for (let i = 0; i < n; i++) await invoke('get_settings');
  const sequential = n / ((performance.now() - t) / 1000);
  t = performance.now();
  await Promise.all(Array.from({ length: n }, () => invoke('get_settings')));
  const concurrent = n / ((performance.now() - t) / 1000);
  done({ sequential, concurrent });
});
"""


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    exe = os.path.abspath(os.path.join(build, "host", "src", "orvanel"))
    floor = os.path.abspath(os.path.join(build, "bench", "startup", "orvanel_startup_floor"))
    desk = Desktop(exe)
    # A desktop has a session bus; without one, WebKit's and GTK's attempts to reach it cost seconds.
    bus = desk.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                      "--address=unix:path=" + os.path.join(desk.root, "bus")])
    desk.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(desk.root, "bus")
    time.sleep(0.3)
    try:
        if bus.poll() is not None:
            raise AssertionError("dbus-daemon did not start")
        runs = {"orvanel": [], "floor": [], "floor_gpu": []}
        kinds = [("orvanel", [exe], {"ORVANEL_BRIDGE_TRACE": "1"}), ("floor", [floor, "never"], {}),
                 ("floor_gpu", [floor, "always"], {})]
        for kind, argv, env in kinds:  # one warm-up each, not counted
            measure(desk, argv, env)
        for _ in range(ROUNDS):
            for kind, argv, env in kinds:
                runs[kind].append(measure(desk, argv, env))
        med = {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v)) for k, v in runs.items()}
        print(f"start to first bridge call, median of {ROUNDS}:")
        print(f"  orvanel {med['orvanel'][0]:7.1f} ms   floor {med['floor'][0]:7.1f} ms   "
              f"ratio {med['orvanel'][0] / med['floor'][0]:.2f}")
        print("memory, PSS of the process and its WebKit processes, page loaded:")
        print(f"  orvanel {med['orvanel'][1]:7.1f} MB   floor {med['floor'][1]:7.1f} MB   "
              f"floor with hardware acceleration {med['floor_gpu'][1]:7.1f} MB "
              f"(start {med['floor_gpu'][0]:.1f} ms)")

        driver = WebDriver(desk)
        driver.new_session()
        rate = driver.run_async(THROUGHPUT, [CALLS])
        driver.end_session()
        print(f"get_settings through the bridge, {CALLS} calls: {rate['sequential']:.0f}/s one after another, "
              f"{rate['concurrent']:.0f}/s all at once")
    finally:
        desk.close()


if __name__ == "__main__":
    main()
