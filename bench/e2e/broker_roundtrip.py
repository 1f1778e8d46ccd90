#!/usr/bin/env python3
"""Broker round trip of a raw job, end to end, beside `lp -o raw` of the same bytes on the same queue.

    python3 bench/e2e/broker_roundtrip.py [PROGRAM [PRIVATE_CUPSD]]   (defaults: the build/ folder's)

The built program runs under Xvfb with a private cupsd (one raw queue) and a local broker, as in the end-to-end
tests. Measured in one run:
  - round trip: from the broker writing a `print_job` to it reading the `print_status`, one job at a time, each
    sent to an idle program;
  - `lp -o raw -d QUEUE FILE` of the same bytes, timed to lp's exit (the job is then queued in cupsd, which is
    also the point at which the program answers), interleaved with the round trips so that both see the same
    machine;
  - the same round trip on a simulated printer, which leaves the spooler out (what the link, the page, the
    bridge and the print log cost);
  - a continuous stream: the next job written as soon as the status of the one before arrives, beside lp run
    back to back;
  - 100 jobs written at once: each answered exactly once, median and worst latency, and the program's peak
    memory (VmHWM of the host process, and of the host with its web view processes).
Not run by make test.
"""
import base64
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "host", "tests", "e2e"))

sys.path.insert(0, os.path.join(ROOT, "bench", "startup"))
from e2e_support import Cups, Site, close_desktop, prepared_desktop, seed_state  # noqa: E402
from run import tree  # noqa: E402  (the start-up benchmark's walk over a process and its children)

QUEUE = "Bench_Raw"
# The same job on a simulated printer: the link, the page, the bridge and the log without the spooler.
SIMULATED = "Simulated_Bench"
DEBUG_FILE = f"/Applications/web/app/orvanel/debug_prints/{SIMULATED}_print.bin"
ROUNDS = 40
BURST = 100
IDLE = 0.25  # seconds between single measurements
PAYLOAD = (b"^XA^FO50,50^A0N,40,40^FDOrder 1042^FS^BY2^FO50,120^BCN,100,Y,N,N^FD123456789012^FS^XZ\n" * 48)


def hwm_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def job(job_id, printer=QUEUE):
    return {"type": "print_job", "job_id": job_id, "title": f"Bench {job_id}", "content_type": "raw_base64",
            "content": base64.b64encode(PAYLOAD).decode(), "printer_name": printer}


def statuses(link):
    return {m["job_id"]: (at, m["status"]) for at, _, m in link.messages("print_status")}


def round_trip(link, job_id, printer=QUEUE):
    sent = time.monotonic()
    link.send(job(job_id, printer))
    link.broker.wait(f"status of {job_id}", lambda: job_id in statuses(link), timeout=60)
    at, status = statuses(link)[job_id]
    if status != "success":
        raise AssertionError(f"{job_id}: {status}")
    return at - sent


def main():
    exe = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/host/src/orvanel"))
    cupsd = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else
                            os.path.join(ROOT, "build/host/tests/support/cups/private-cupsd"))

    def prepare(desk):
        desk.cups = Cups(cupsd, [QUEUE])
        desk.closing.append(desk.cups.close)
        desk.site = Site()
        desk.closing.append(desk.site.close)
        desk.env["CUPS_SERVER"] = desk.cups.server
        desk.env["ORVANEL_SERVICE_ORIGIN"] = desk.site.origin
        seed_state(desk, client_id="client_bench", selected=[QUEUE])

    desk = prepared_desktop(exe, prepare)
    try:
        app = desk.start()
        link = desk.site.wait_link()
        link.wait_message("register")
        payload_file = os.path.join(desk.root, "payload.bin")
        with open(payload_file, "wb") as f:
            f.write(PAYLOAD)
        lp_env = desk.cups.env()

        def lp():
            start = time.monotonic()
            subprocess.run(["lp", "-d", QUEUE, "-o", "raw", payload_file], env=lp_env, check=True,
                           stdout=subprocess.DEVNULL)
            return time.monotonic() - start

        for i in range(3):  # warm-up of both paths
            round_trip(link, f"warm-{i}")
            lp()
        ours, theirs, simulated = [], [], []
        had_debug_file = os.path.exists(DEBUG_FILE)
        # Each measurement starts on an idle program: after each job the page redraws its print log (up to 200
        # entries), which a job sent right away would have to wait for.
        for i in range(ROUNDS):
            time.sleep(IDLE)
            ours.append(round_trip(link, f"seq-{i}"))
            time.sleep(IDLE)
            theirs.append(lp())
            time.sleep(IDLE)
            simulated.append(round_trip(link, f"sim-{i}", SIMULATED))
        if not had_debug_file:
            os.remove(DEBUG_FILE)

        # A continuous stream, as orders arrive in a busy shop: each job is written as soon as the status of
        # the one before has arrived (so it meets the page still redrawing the log), beside lp run back to back.
        stream, stream_lp = [], []
        for i in range(ROUNDS):
            stream.append(round_trip(link, f"stream-{i}"))
        for i in range(ROUNDS):
            stream_lp.append(lp())

        ids = [f"burst-{i}" for i in range(BURST)]
        sent = time.monotonic()
        link.send_many([job(j) for j in ids])
        link.broker.wait("the burst's answers", lambda: all(j in statuses(link) for j in ids), timeout=300)
        answers = [m for _, _, m in link.messages("print_status") if m["job_id"].startswith("burst-")]
        counted = {j: sum(1 for m in answers if m["job_id"] == j) for j in ids}
        got = statuses(link)
        latencies = sorted(got[j][0] - sent for j in ids)
        failed = [j for j in ids if got[j][1] != "success"]
        host = hwm_kib(app.pid)
        total = sum(hwm_kib(p) for p in tree(app.pid))
        queued = len(desk.cups.jobs(QUEUE))

        ms = lambda s: f"{s * 1000:.1f} ms"  # noqa: E731
        med_ours, med_lp = statistics.median(ours), statistics.median(theirs)
        print(f"payload {len(PAYLOAD)} bytes, {ROUNDS} rounds, queue {QUEUE} on a private cupsd")
        print(f"broker round trip   median {ms(med_ours)}  min {ms(min(ours))}  max {ms(max(ours))}")
        print(f"lp -o raw (to exit) median {ms(med_lp)}  min {ms(min(theirs))}  max {ms(max(theirs))}")
        print(f"same job on a simulated printer (no spooler) median {ms(statistics.median(simulated))}")
        print(f"ratio (median round trip / median lp) {med_ours / med_lp:.2f}  (goal: 1.0 or less)")
        med_stream, med_stream_lp = statistics.median(stream), statistics.median(stream_lp)
        print(f"continuous stream   median {ms(med_stream)}  against lp back to back {ms(med_stream_lp)}, "
              f"ratio {med_stream / med_stream_lp:.2f}")
        print(f"burst of {BURST}: answered once each: {all(c == 1 for c in counted.values())}, "
              f"failures {len(failed)}, median {ms(statistics.median(latencies))}, worst {ms(latencies[-1])}")
        print(f"jobs on the queue {queued} (expected {3 * 2 + ROUNDS * 4 + BURST})")
        print(f"peak memory: host process {host / 1024:.1f} MiB, host with web view processes {total / 1024:.1f} MiB")
    finally:
        close_desktop(desk)


if __name__ == "__main__":
    main()
