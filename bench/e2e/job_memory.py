#!/usr/bin/env python3
"""Peak memory of one large job in the host process, end to end, beside the peer tools on the same input.

    python3 bench/e2e/job_memory.py [PROGRAM [PRIVATE_CUPSD]]   (defaults: the build/ folder's)
    options: --raw-mib N (50), --download-mib N (500), --wrap "CMD ARGS" (runs the program under a profiler,
             e.g. --wrap "heaptrack -o /tmp/orvanel"; the figures then include the profiler's own cost)

The built program runs under Xvfb with a private cupsd (one raw queue) and a local broker, as in the end-to-end
tests. Measured in one run:
  - a raw_base64 job of N MiB of printer data (random bytes, so that nothing compresses) on the raw queue: the
    host process's peak above the idle program, against `lp -o raw` of the same bytes on the same queue (its
    peak RSS, from /usr/bin/time -v);
  - a pdf_uri job whose document is an N MiB body from a loopback HTTP server (with Content-Length), on a
    simulated printer (which copies the downloaded file and prints nothing, so the figure is the download's and
    the temporary file's): the host's peak above idle, against `curl -o` of the same URL.
"Above the idle program": the kernel's high-water mark of the host's resident memory is reset (clear_refs 5)
once the program is connected and idle; that resident size is the idle figure, the high-water mark read after
the job's status has arrived is the peak. Not run by make test.
"""
import argparse
import base64
import http.server
import os
import shlex
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "host", "tests", "e2e"))
from e2e_support import Cups, Site, close_desktop, prepared_desktop, seed_state  # noqa: E402

QUEUE = "Bench_Raw"
SIMULATED = "Simulated_Memory"
DEBUG_FILE = f"/Applications/web/app/orvanel/debug_prints/{SIMULATED}_print.pdf"
MIB = 1024 * 1024
BLOCK = os.urandom(MIB)  # the download's body: this block over and over


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {key} for {pid}")


def reset_peak(pid):
    """Resets the process's VmHWM to its current resident size and answers that size in KiB."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    return status_kib(pid, "VmRSS")


def peer_peak_kib(argv, env):
    """Runs a peer tool under /usr/bin/time -v: its maximum resident set size in KiB, and its run time."""
    started = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-v", *argv], env=env, capture_output=True, text=True, check=True)
    took = time.monotonic() - started
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.rsplit(":", 1)[1]), took
    raise AssertionError("no peak in /usr/bin/time's output")


class BodyHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        size = self.server.body_size
        self.send_response(200)
        self.send_header("Content-Type", "application/pdf")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        left = size
        try:
            while left > 0:
                n = min(left, len(BLOCK))
                self.wfile.write(BLOCK[:n])
                left -= n
        except OSError:
            pass

    def log_message(self, *args):
        pass


class BodyServer:
    """Serves a body of a given size on 127.0.0.1, for any path."""

    def __init__(self, size):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), BodyHandler)
        self.server.body_size = size
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/document.pdf"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def wait_for_descendant(ancestor, exe, timeout=60):
    """The pid of the process running exe below ancestor (a profiler's child)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/exe") != exe:
                    continue
                pid = int(entry)
                while pid > 1 and pid != ancestor:
                    pid = parent_of(pid)
            except OSError:
                continue
            if pid == ancestor:
                return int(entry)
        time.sleep(0.05)
    raise AssertionError(f"no {exe} below {ancestor}")


def statuses(link):
    return {m["job_id"]: m for _, _, m in link.messages("print_status")}


def run_job(link, pid, job, timeout=600):
    """Sends one job to the idle program: its status message and the host's peak above idle, in KiB."""
    idle = reset_peak(pid)
    sent = time.monotonic()
    link.send(job)
    link.broker.wait(f"status of {job['job_id']}", lambda: job["job_id"] in statuses(link), timeout=timeout)
    peak = status_kib(pid, "VmHWM")
    return statuses(link)[job["job_id"]], idle, peak - idle, time.monotonic() - sent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", nargs="?", default=os.path.join(ROOT, "build/host/src/orvanel"))
    parser.add_argument("cupsd", nargs="?", default=os.path.join(ROOT, "build/host/tests/support/cups/private-cupsd"))
    parser.add_argument("--raw-mib", type=int, default=50)
    parser.add_argument("--download-mib", type=int, default=500)
    parser.add_argument("--wrap", default="")
    opts = parser.parse_args()
    exe, cupsd = os.path.abspath(opts.program), os.path.abspath(opts.cupsd)

    def prepare(desk):
        desk.cups = Cups(cupsd, [QUEUE])
        desk.closing.append(desk.cups.close)
        desk.site = Site()
        desk.closing.append(desk.site.close)
        desk.bodies = BodyServer(opts.download_mib * MIB)
        desk.closing.append(desk.bodies.close)
        desk.env["CUPS_SERVER"] = desk.cups.server
        desk.env["ORVANEL_SERVICE_ORIGIN"] = desk.site.origin
        seed_state(desk, client_id="client_bench", selected=[QUEUE])

    desk = prepared_desktop(exe, prepare)
    had_debug_file = os.path.exists(DEBUG_FILE)
    pid = None
    try:
        if opts.wrap:
            # The profiler starts the program as its child; the figures are read from that child.
            wrapper = desk.spawn([*shlex.split(opts.wrap), exe])
            pid = wait_for_descendant(wrapper.pid, exe)
        else:
            pid = desk.start().pid
        link = desk.site.wait_link(timeout=120)
        link.wait_message("register", timeout=120)
        time.sleep(2)  # the page's start-up work (printer scan, log redraw) is over

        # The raw job and its peer on the same bytes.
        payload = os.urandom(opts.raw_mib * MIB)
        text = base64.b64encode(payload).decode()
        payload_file = os.path.join(desk.root, "payload.bin")
        with open(payload_file, "wb") as f:
            f.write(payload)
        before = set(desk.cups.jobs(QUEUE))
        raw = {"type": "print_job", "job_id": "raw-1", "title": "Large raw job", "content_type": "raw_base64",
               "content": text, "printer_name": QUEUE}
        raw_status, raw_idle, raw_peak, raw_time = run_job(link, pid, raw)
        if raw_status["status"] != "success":
            raise AssertionError(f"raw job: {raw_status}")
        new = sorted(set(desk.cups.jobs(QUEUE)) - before)
        if len(new) != 1 or desk.cups.output(new[0]) != payload:
            raise AssertionError("the queue did not get the job's bytes unchanged")
        lp_peak, lp_time = peer_peak_kib(["lp", "-d", QUEUE, "-o", "raw", payload_file], desk.cups.env())
        del text, raw

        # The download and its peer on the same URL.
        dl = {"type": "print_job", "job_id": "download-1", "title": "Large download", "content_type": "pdf_uri",
              "content": desk.bodies.url, "printer_name": SIMULATED}
        dl_status, dl_idle, dl_peak, dl_time = run_job(link, pid, dl)
        if dl_status["status"] != "success":
            raise AssertionError(f"download job: {dl_status}")
        if os.path.getsize(DEBUG_FILE) != opts.download_mib * MIB:
            raise AssertionError("the simulated printer's file does not hold the whole body")
        curl_file = os.path.join(desk.root, "curl.pdf")
        curl_peak, curl_time = peer_peak_kib(["curl", "-s", "-o", curl_file, desk.bodies.url], os.environ)
        os.remove(curl_file)

        mib = lambda kib: f"{kib / 1024:.1f} MiB"  # noqa: E731
        raw_bytes, text_bytes = len(payload), len(base64.b64encode(payload[:3])) * len(payload) // 3
        dl_bytes = opts.download_mib * MIB
        print(f"raw_base64 job: {mib(raw_bytes / 1024)} of printer data, {mib(text_bytes / 1024)} of base64 text "
              f"(the broker frame), queue {QUEUE} on a private cupsd")
        print(f"  host peak above idle {mib(raw_peak)} (idle {mib(raw_idle)}): "
              f"{raw_peak * 1024 / raw_bytes:.2f}x the decoded bytes, {raw_peak * 1024 / text_bytes:.2f}x the text "
              f"(goal: 2x or less)")
        print(f"  lp -o raw of the same bytes: peak {mib(lp_peak)}; host above idle / lp {raw_peak / lp_peak:.1f}")
        print(f"  time: broker print_job to print_status {raw_time:.2f} s, lp to its exit {lp_time:.2f} s")
        print(f"pdf_uri job: {mib(dl_bytes / 1024)} body from a loopback server, simulated printer {SIMULATED}")
        print(f"  host peak above idle {mib(dl_peak)} (idle {mib(dl_idle)}): {dl_peak * 1024 / dl_bytes:.2f}x the "
              f"body (goal: 1.5x or less)")
        print(f"  curl -o of the same URL: peak {mib(curl_peak)}; host above idle / curl {dl_peak / curl_peak:.1f}")
        print(f"  time: broker print_job to print_status {dl_time:.2f} s, curl {curl_time:.2f} s")
    finally:
        if opts.wrap and pid:
            # The profiler writes its data once the program has ended.
            os.kill(pid, signal.SIGTERM)
            wrapper.wait(300)
        close_desktop(desk)
        if not had_debug_file and os.path.exists(DEBUG_FILE):
            os.remove(DEBUG_FILE)


if __name__ == "__main__":
    main()
