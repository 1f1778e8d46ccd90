"""Runs the built program under a private Xvfb with a private home, and reads the X server back."""
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=20.0, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


def expect(cond, message):
    if not cond:
        raise AssertionError(message)


class Desktop:
    """One Xvfb and one private set of XDG folders; everything it started ends with it."""

    def __init__(self, exe):
        self.exe = exe
        self.root = tempfile.mkdtemp(prefix="orvanel-xvfb-")
        self.dirs = {}
        for name in ("home", "config", "data", "cache", "runtime", "tmp"):
            path = os.path.join(self.root, name)
            os.mkdir(path, 0o700)
            self.dirs[name] = path
        self.procs = []
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number
        closed = free_port()  # nothing listens there: the spooler and the service are unreachable
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": self.display,
            "HOME": self.dirs["home"],
            "XDG_CONFIG_HOME": self.dirs["config"],
            "XDG_DATA_HOME": self.dirs["data"],
            "XDG_CACHE_HOME": self.dirs["cache"],
            "XDG_RUNTIME_DIR": self.dirs["runtime"],
            "TMPDIR": self.dirs["tmp"],
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "no-bus"),
            "CUPS_SERVER": f"127.0.0.1:{closed}",
            "ORVANEL_SERVICE_ORIGIN": f"http://127.0.0.1:{closed}",
        }
        self.service_origin = self.env["ORVANEL_SERVICE_ORIGIN"]

    def start(self, *extra, name="orvanel", env=None, **kw):
        log = open(os.path.join(self.root, f"{name}-{len(self.procs)}.log"), "wb")
        proc = subprocess.Popen([self.exe, *extra], env=env or self.env, stdout=log, stderr=subprocess.STDOUT, **kw)
        self.procs.append(proc)
        return proc

    def spawn(self, argv, log=None, **kw):
        out = open(os.path.join(self.root, log), "wb") if log else subprocess.DEVNULL
        proc = subprocess.Popen(argv, env=self.env, stdout=out, stderr=subprocess.STDOUT if log else out, **kw)
        self.procs.append(proc)
        return proc

    def x(self, *argv):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=20).stdout

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGKILL)
                proc.wait()
        self.xvfb.send_signal(signal.SIGTERM)
        try:
            self.xvfb.wait(5)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    # -- reading the X server back

    def windows(self):
        out = self.x("xdotool", "search", "--class", "orvanel")
        return [int(w) for w in out.split()]

    def info(self, wid):
        text = self.x("xwininfo", "-id", str(wid))
        get = lambda key: re.search(key + r":\s+(\S+)", text)
        if not get("Width"):
            return None
        return {
            "x": int(get("Absolute upper-left X").group(1)),
            "y": int(get("Absolute upper-left Y").group(1)),
            "width": int(get("Width").group(1)),
            "height": int(get("Height").group(1)),
            "mapped": get("Map State").group(1) == "IsViewable",
        }

    def main_window(self):
        """The program's window: the one asking for a minimum size of 600 by 300."""
        for wid in self.windows():
            if "minimum size: 600 by 300" in self.x("xprop", "-id", str(wid), "WM_NORMAL_HINTS"):
                return wid
        return None

    def focused(self):
        """The window that holds the keyboard focus."""
        out = self.x("xdotool", "getwindowfocus").strip()
        return int(out) if out.isdigit() else None

    def _xlib(self):
        """libX11 through ctypes, for what the command-line tools cannot ask: grabs, selections, the tree."""
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetSelectionOwner.restype = ctypes.c_ulong
        x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        x11.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_ulong]
        x11.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        ptr = ctypes.POINTER(ctypes.c_ulong)
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ptr, ptr,
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
        x11.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ptr, ptr] + [ctypes.POINTER(ctypes.c_int)] * 4 \
            + [ctypes.POINTER(ctypes.c_uint)]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        return x11

    def _with_display(self, use):
        x11 = self._xlib()
        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            raise AssertionError(f"cannot open {self.display}")
        try:
            return use(x11, dpy)
        finally:
            x11.XCloseDisplay(dpy)

    def send_delete_window(self, wid):
        """A window manager's close request: WM_PROTOCOLS / WM_DELETE_WINDOW."""
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

        def send(x11, dpy):
            event = ClientMessage()
            event.type = 33  # ClientMessage
            event.window = wid
            event.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            event.format = 32
            event.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(event))
            x11.XFlush(dpy)
        self._with_display(send)

    def selection_owner(self, name):
        """The window owning a selection (a tray manager owns _NET_SYSTEM_TRAY_S0), or 0."""
        return self._with_display(lambda x11, dpy: x11.XGetSelectionOwner(dpy, x11.XInternAtom(dpy, name.encode(), 0)))

    def parent(self, wid):
        def query(x11, dpy):
            root, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), \
                ctypes.c_uint()
            if not x11.XQueryTree(dpy, wid, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                                  ctypes.byref(count)):
                return None
            if children:
                x11.XFree(children)
            return parent.value, root.value
        return self._with_display(query)

    def under_pointer(self):
        """The windows under the pointer, from the root's child down to the deepest one."""
        def query(x11, dpy):
            path, window = [], x11.XDefaultRootWindow(dpy)
            while True:
                root, child = ctypes.c_ulong(), ctypes.c_ulong()
                ints = [ctypes.c_int() for _ in range(4)]
                mask = ctypes.c_uint()
                x11.XQueryPointer(dpy, window, ctypes.byref(root), ctypes.byref(child),
                                  *[ctypes.byref(i) for i in ints], ctypes.byref(mask))
                if not child.value:
                    return path
                path.append(child.value)
                window = child.value
        return self._with_display(query)

    def grab(self, wid, width, height, x=0, y=0):
        """A part of the window's pixels as RGB rows, read from the X server."""
        class XImage(ctypes.Structure):
            _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

        def read(x11, dpy):
            x11.XGetImage.restype = ctypes.POINTER(XImage)
            x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            image = x11.XGetImage(dpy, wid, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
            if not image:
                raise AssertionError("XGetImage failed")
            img = image.contents
            if img.bits_per_pixel != 32 or img.byte_order != 0:
                raise AssertionError(f"unexpected image format: {img.bits_per_pixel} bpp, byte order {img.byte_order}")
            raw = ctypes.string_at(img.data, img.bytes_per_line * height)
            rows = []
            for row in range(height):
                line = raw[row * img.bytes_per_line:row * img.bytes_per_line + 4 * width]
                rgb = bytearray(3 * width)
                rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]  # BGRX in memory
                rows.append(bytes(rgb))
            return rows
        return self._with_display(read)

    def input_grabbed(self):
        """Whether some client holds the pointer or the keyboard (an open menu does).

        Asked by trying to grab both for a moment: only call it when the program is not about to grab."""
        def probe(x11, dpy):
            root = x11.XDefaultRootWindow(dpy)
            pointer = x11.XGrabPointer(dpy, root, 0, 0, 1, 1, 0, 0, 0)  # GrabModeAsync, CurrentTime
            if pointer == 0:
                x11.XUngrabPointer(dpy, 0)
            keyboard = x11.XGrabKeyboard(dpy, root, 0, 1, 1, 0)
            if keyboard == 0:
                x11.XUngrabKeyboard(dpy, 0)
            x11.XSync(dpy, 0)
            return pointer == 1 or keyboard == 1  # AlreadyGrabbed
        return self._with_display(probe)


def run_case(cases, case, desk, close=None):
    """Runs one named case on its desktop; on failure the program's logs go to standard error."""
    try:
        cases[case](desk)
    except Exception:
        for name in sorted(os.listdir(desk.root)):
            if name.endswith(".log"):
                with open(os.path.join(desk.root, name), "rb") as f:
                    sys.stderr.write(f"--- {name}\n{f.read()[-4000:].decode(errors='replace')}\n")
        raise
    finally:
        (close or desk.close)()
    print(f"{case}: ok")
