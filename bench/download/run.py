#!/usr/bin/env python3
"""A large download streamed into a job's file, beside `curl -o` of the same URL, in one run.

    python3 bench/download/run.py [BUILD] [--mib N (2048)] [--rounds N (3)]

A loopback HTTP server sends an N MiB body (random bytes, with its Content-Length). Each round runs, one
after the other on the same URL:
  - build/bench/download/download_tool: the download a pdf_uri job makes, into a job file of its own
    temporary folder; it reports its resident size before the download and its peak after (VmHWM, reset
    with clear_refs 5 just before), so the difference is the download's own memory;
  - `curl -s -o FILE URL` into the same folder.
Both run under /usr/bin/time -v for the whole process's wall time and peak RSS. Reported: medians, and the
ratios ours / curl. Not run by make test.
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading

MIB = 1024 * 1024
BLOCK = os.urandom(4 * MIB)


class Server:
    """Answers every GET with the body: BLOCK over and over, size bytes in all."""

    def __init__(self, size):
        self.size = size
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}/document.pdf"
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        with conn:
            request = b""
            while b"\r\n\r\n" not in request:
                piece = conn.recv(65536)
                if not piece:
                    return
                request += piece
            head = f"HTTP/1.1 200 OK\r\nContent-Length: {self.size}\r\nConnection: close\r\n\r\n"
            conn.sendall(head.encode())
            view = memoryview(BLOCK)
            left = self.size
            try:
                while left:
                    n = min(left, len(BLOCK))
                    conn.sendall(view[:n])
                    left -= n
            except OSError:
                pass


def timed(argv, env=None):
    """Runs argv under /usr/bin/time -v: (its standard output, wall seconds, peak RSS in KiB)."""
    run = subprocess.run(["/usr/bin/time", "-v"] + argv, env=env, capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"{argv[0]} failed: {run.stderr.strip()}")
    wall = peak = None
    for line in run.stderr.splitlines():
        line = line.strip()
        if line.startswith("Elapsed (wall clock) time"):
            parts = line.rsplit(" ", 1)[1].split(":")
            wall = sum(float(p) * 60 ** i for i, p in enumerate(reversed(parts)))
        elif line.startswith("Maximum resident set size"):
            peak = int(line.rsplit(" ", 1)[1])
    return run.stdout, wall, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--mib", type=int, default=2048)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    tool = os.path.join(args.build, "bench", "download", "download_tool")
    if not os.access(tool, os.X_OK):
        raise SystemExit(f"no {tool}: build the tree first")
    size = args.mib * MIB
    server = Server(size)
    ours_wall, ours_own, ours_peak, ours_inner, curl_wall, curl_peak = [], [], [], [], [], []
    with tempfile.TemporaryDirectory(prefix="orvanel-download-bench-") as folder:
        env = dict(os.environ, TMPDIR=folder)
        target = os.path.join(folder, "curl.pdf")
        for _ in range(args.rounds):
            out, wall, peak = timed([tool, server.url], env)
            written, seconds, idle, high = out.split()
            if int(written) != size:
                raise SystemExit(f"download_tool wrote {written} bytes of {size}")
            ours_wall.append(wall)
            ours_peak.append(peak)
            ours_inner.append(float(seconds))
            ours_own.append(int(high) - int(idle))
            _, wall, peak = timed(["curl", "-s", "-o", target, server.url])
            if os.path.getsize(target) != size:
                raise SystemExit("curl wrote a short file")
            os.remove(target)
            curl_wall.append(wall)
            curl_peak.append(peak)
    med = statistics.median
    print(f"download of {args.mib} MiB on loopback, {args.rounds} rounds, medians")
    print(f"  ours: {med(ours_wall):.2f} s for the process ({med(ours_inner):.2f} s for the download), "
          f"peak RSS {med(ours_peak) / 1024:.1f} MiB, of which the download's own {med(ours_own) / 1024:.1f} MiB")
    print(f"  curl -o: {med(curl_wall):.2f} s, peak RSS {med(curl_peak) / 1024:.1f} MiB")
    print(f"  ratio ours / curl: time {med(ours_wall) / med(curl_wall):.2f}, "
          f"peak RSS {med(ours_peak) / med(curl_peak):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
