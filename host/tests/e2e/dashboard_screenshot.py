#!/usr/bin/env python3
"""A picture of the Dashboard for the README, taken from the real window under Xvfb: signed in, Online, with
three jobs printed on queues of a private cupsd. Run by scripts/screenshot.sh, not by the tests.

Usage: dashboard_screenshot.py PROGRAM PRIVATE_CUPSD OUT.png
"""
import base64
import os
import struct
import sys
import time
import zlib

from e2e_support import Cups, Site, close_desktop, prepared_desktop, seed_state, wait_for

QUEUES = ["Front_Desk", "Shipping_Labels"]


def write_png(path, width, height, rows):
    def chunk(kind, data):
        return struct.pack("!I", len(data)) + kind + data + struct.pack("!I", zlib.crc32(kind + data))

    body = zlib.compress(b"".join(b"\0" + r for r in rows), 9)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack("!IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", body) + chunk(b"IEND", b""))


def main():
    exe, cupsd, out = (os.path.abspath(a) for a in sys.argv[1:4])

    def prepare(desk):
        desk.cups = Cups(cupsd, QUEUES)
        desk.closing.append(desk.cups.close)
        desk.site = Site()
        desk.closing.append(desk.site.close)
        desk.env["CUPS_SERVER"] = desk.cups.server
        desk.env["ORVANEL_SERVICE_ORIGIN"] = desk.site.origin
        desk.env["COMPUTERNAME"] = "front-office"
        seed_state(desk, client_id="client_k3x9w2m7q", selected=QUEUES)

    desk = prepared_desktop(exe, prepare)
    try:
        desk.start()
        link = desk.site.wait_link()
        link.wait_message("register")
        for i, (title, queue) in enumerate([("Order #1042", "Front_Desk"), ("Shipping label #1042", "Shipping_Labels"),
                                            ("Order #1043", "Front_Desk")]):
            link.send({"type": "print_job", "job_id": str(i), "title": title, "content_type": "raw_base64",
                       "content": base64.b64encode(f"{title}\n".encode()).decode(), "printer_name": queue})
            link.wait_message("print_status", count=i + 1)
        wid = wait_for("the main window", desk.main_window)
        info = desk.info(wid)
        # The last activity item and the log redraw reach the screen: the page holds Recent Activity lines
        # for a moment before drawing them, so the picture is taken once the frame has stayed the same for
        # half a second.
        frames = [None]
        changed = [time.monotonic()]

        def settled():
            frames.append(desk.grab(wid, info["width"], info["height"]))
            if frames[-1] != frames[-2]:
                changed[0] = time.monotonic()
            return time.monotonic() - changed[0] >= 0.5 and frames[-1]
        rows = wait_for("the dashboard to settle on screen", settled, timeout=30)
        write_png(out, info["width"], info["height"], rows)
        print(f"wrote {out} ({info['width']}x{info['height']})")
    finally:
        close_desktop(desk)


if __name__ == "__main__":
    main()
