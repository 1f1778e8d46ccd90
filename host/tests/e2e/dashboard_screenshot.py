#!/usr/bin/env python3
"""A picture of the Dashboard for the README, taken from the real window under Xvfb: signed in, Online, with
three jobs printed on queues of a private cupsd. Run by scripts/screenshot.sh, not by the tests.

Usage: dashboard_screenshot.py PROGRAM PRIVATE_CUPSD OUT.png
"""
import base64
import ctypes
import os
import struct
import sys
import time
import zlib

from e2e_support import Cups, Site, close_desktop, prepared_desktop, seed_state, wait_for

QUEUES = ["Front_Desk", "Shipping_Labels"]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def grab(display, wid, width, height):
    """The window's pixels as RGB rows, read from the X server."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    image = x11.XGetImage(dpy, wid, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
    if not image:
        raise AssertionError("XGetImage failed")
    img = image.contents
    if img.bits_per_pixel != 32 or img.byte_order != 0:
        raise AssertionError(f"unexpected image format: {img.bits_per_pixel} bpp, byte order {img.byte_order}")
    raw = ctypes.string_at(img.data, img.bytes_per_line * height)
    rows = []
    for y in range(height):
        line = raw[y * img.bytes_per_line:y * img.bytes_per_line + 4 * width]
        rgb = bytearray(3 * width)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]  # BGRX in memory
        rows.append(bytes(rgb))
    x11.XCloseDisplay(dpy)
    return rows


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
        time.sleep(1.5)  # the last activity item and the log redraw settle on screen
        write_png(out, info["width"], info["height"], grab(desk.display, wid, info["width"], info["height"]))
        print(f"wrote {out} ({info['width']}x{info['height']})")
    finally:
        close_desktop(desk)


if __name__ == "__main__":
    main()
