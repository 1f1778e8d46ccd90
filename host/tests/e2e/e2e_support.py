"""What the end-to-end cases share: the service's site with its broker on one loopback port, a private
cupsd, a private session bus with gnome-keyring, and the state file.

The site and the broker share one origin, as they do for the program (ORVANEL_SERVICE_ORIGIN names both):
plain HTTP requests go to the sign-in service of host/tests/support, a WebSocket upgrade on /tq-broker/ opens
a broker link that the case drives.
"""
import base64
import hashlib
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import signin_service  # noqa: E402
import xvfb_support  # noqa: E402
from xvfb_support import Desktop, free_port, wait_for  # noqa: E402,F401

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


class Link:
    """One WebSocket the program opened to the broker. Every text frame it sends is kept with its arrival time."""

    def __init__(self, broker, sock, target):
        self.broker = broker
        self.sock = sock
        self.target = target
        self.query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query, keep_blank_values=True)
        self.opened = time.monotonic()
        self.closed = None
        self.frames = []  # (arrival, text)
        self._write = threading.Lock()

    def messages(self, kind=None):
        out = []
        for at, text in self.frames:
            try:
                msg = json.loads(text)
            except ValueError:
                continue
            if kind is None or (isinstance(msg, dict) and msg.get("type") == kind):
                out.append((at, text, msg))
        return out

    def wait_message(self, kind, count=1, timeout=30):
        return self.broker.wait(f"{count} {kind} message(s)",
                                lambda: len(self.messages(kind)) >= count and self.messages(kind), timeout)

    def send_frame(self, opcode, payload):
        head = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([n])
        elif n < 65536:
            head += bytes([126]) + struct.pack("!H", n)
        else:
            head += bytes([127]) + struct.pack("!Q", n)
        with self._write:
            self.sock.sendall(head + payload)

    def send(self, obj):
        self.send_frame(0x1, (obj if isinstance(obj, str) else compact(obj)).encode())

    def send_many(self, objs):
        """Frames written back to back in one go, so that they reach the program together."""
        data = b"".join(self._frame(compact(o).encode()) for o in objs)
        with self._write:
            self.sock.sendall(data)

    def _frame(self, payload):
        n = len(payload)
        if n < 126:
            return bytes([0x81, n]) + payload
        if n < 65536:
            return bytes([0x81, 126]) + struct.pack("!H", n) + payload
        return bytes([0x81, 127]) + struct.pack("!Q", n) + payload

    def drop(self):
        """The broker goes away without a close frame: the TCP connection just ends."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def read_exact(rfile, n):
    data = rfile.read(n)
    if data is None or len(data) < n:
        raise EOFError
    return data


def read_frame(rfile):
    b1, b2 = read_exact(rfile, 2)
    n = b2 & 0x7F
    if n == 126:
        n = struct.unpack("!H", read_exact(rfile, 2))[0]
    elif n == 127:
        n = struct.unpack("!Q", read_exact(rfile, 8))[0]
    mask = read_exact(rfile, 4) if b2 & 0x80 else b"\0\0\0\0"
    data = read_exact(rfile, n)
    if n:
        key = (mask * (n // 4 + 1))[:n]
        data = (int.from_bytes(data, "big") ^ int.from_bytes(key, "big")).to_bytes(n, "big")
    return b1 & 0x80, b1 & 0x0F, data


class SiteHandler(signin_service.Handler):
    def do_GET(self):
        if urllib.parse.urlsplit(self.path).path == "/tq-broker/" and \
                self.headers.get("Upgrade", "").lower() == "websocket":
            self.websocket()
        else:
            self.handle_one()

    def websocket(self):
        key = self.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
        self.wfile.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
        self.close_connection = True
        broker = self.server.broker
        link = Link(broker, self.connection, self.path)
        broker.add(link)
        message = b""
        try:
            while True:
                fin, opcode, data = read_frame(self.rfile)
                if opcode == 0x8:  # close: answer it and end
                    link.send_frame(0x8, data[:2])
                    break
                if opcode == 0x9:
                    link.send_frame(0xA, data)
                    continue
                if opcode in (0x1, 0x0):
                    message += data
                    if fin:
                        broker.received(link, message.decode("utf-8", "replace"))
                        message = b""
        except (EOFError, OSError, ValueError):
            pass
        finally:
            broker.gone(link)


class Site:
    """The service's site and broker on 127.0.0.1, in a folder of its own (accounts.json, requests.jsonl)."""

    def __init__(self, answer_pings=True):
        self.dir = tempfile.mkdtemp(prefix="orvanel-site-")
        self.answer_pings = answer_pings
        self.links = []
        self.cond = threading.Condition()
        self.server = signin_service.Server(("127.0.0.1", 0), SiteHandler)
        self.server.dir = self.dir
        self.server.lock = threading.Lock()
        self.server.broker = self
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def add(self, link):
        with self.cond:
            self.links.append(link)
            self.cond.notify_all()

    def received(self, link, text):
        with self.cond:
            link.frames.append((time.monotonic(), text))
            self.cond.notify_all()
        if self.answer_pings and text == '{"type":"ping"}':
            link.send({"type": "pong"})

    def gone(self, link):
        with self.cond:
            link.closed = time.monotonic()
            self.cond.notify_all()

    def wait(self, what, check, timeout=30):
        with self.cond:
            value = self.cond.wait_for(check, timeout)
        if not value:
            raise AssertionError(f"timed out waiting for {what}")
        return value

    def wait_link(self, count=1, timeout=40):
        return self.wait(f"broker link {count}", lambda: len(self.links) >= count and self.links[count - 1], timeout)

    def write_json(self, name, value):
        with open(os.path.join(self.dir, name), "w", encoding="utf-8") as f:
            json.dump(value, f)

    def requests(self):
        try:
            with open(os.path.join(self.dir, "requests.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        with self.cond:
            links = list(self.links)
        for link in links:
            link.drop()
        shutil.rmtree(self.dir, ignore_errors=True)


class Cups:
    """The private-cupsd program: its own cupsd with raw queues whose sinks the case reads back."""

    def __init__(self, program, raw_queues):
        args = [program]
        for q in raw_queues:
            args += ["--raw", q]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.server = self.out = None
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError("private-cupsd ended before it was ready")
            line = line.strip()
            if line.startswith("CUPS_SERVER="):
                self.server = line.split("=", 1)[1]
            elif line.startswith("OUT="):
                self.out = line.split("=", 1)[1]
            elif line == "READY":
                break

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def jobs(self, queue):
        """Ids of every job the queue has had, oldest first."""
        out = subprocess.run(["lpstat", "-W", "all", "-o", queue], env=self.env(), capture_output=True,
                             text=True, timeout=30).stdout
        return sorted(int(line.split()[0].rsplit("-", 1)[1]) for line in out.splitlines() if line.strip())

    def output(self, job_id):
        """The bytes the queue's sink got for a job, once it has completed."""
        answer = self.command(f"wait {job_id}").split()
        if len(answer) != 4 or answer[2] != "9":
            raise AssertionError(f"job {job_id} did not complete: {answer}")
        with open(answer[3], "rb") as f:
            return f.read()

    def env(self):
        env = dict(os.environ, CUPS_SERVER=self.server)
        env.pop("LPDEST", None)
        env.pop("PRINTER", None)
        return env

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={root}/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Keyring:
    """A session bus of the desktop's own with an unlocked gnome-keyring serving the Secret Service on it."""

    def __init__(self, desk):
        self.root = os.path.join(desk.root, "bus")
        os.mkdir(self.root, 0o700)
        with open(os.path.join(self.root, "bus.conf"), "w") as f:
            f.write(BUS_CONFIG.format(root=self.root))
        env = {k: v for k, v in os.environ.items()
               if k not in ("GNOME_KEYRING_CONTROL", "GNOME_KEYRING_PID", "SSH_AUTH_SOCK",
                            "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE", "DBUS_SESSION_BUS_ADDRESS")}
        log = open(os.path.join(desk.root, "keyring.log"), "wb")
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + os.path.join(self.root, "bus.conf"),
                                     "--nofork", "--print-address=1"], env=env, stdout=subprocess.PIPE, stderr=log)
        self.address = self.bus.stdout.readline().decode().strip()
        if not self.address:
            raise AssertionError("dbus-daemon gave no address")
        env.update(DBUS_SESSION_BUS_ADDRESS=self.address, XDG_RUNTIME_DIR=desk.dirs["runtime"],
                   XDG_DATA_HOME=desk.dirs["data"], HOME=desk.dirs["home"])
        self.env = env
        self.keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                        env=env, stdin=subprocess.PIPE, stdout=log, stderr=log)
        self.keyring.stdin.write(b"orvanel-test")  # the login keyring's password, ended by closing stdin
        self.keyring.stdin.close()
        wait_for("org.freedesktop.secrets on the test bus", self.owned, timeout=20, step=0.1)
        desk.env["DBUS_SESSION_BUS_ADDRESS"] = self.address

    def owned(self):
        if self.keyring.poll() is not None:
            raise AssertionError("gnome-keyring-daemon ended")
        return self.name_owned()

    def name_owned(self):
        out = subprocess.run(["gdbus", "call", "--address", self.address, "--dest", "org.freedesktop.DBus",
                              "--object-path", "/org/freedesktop/DBus", "--method",
                              "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"],
                             env=self.env, capture_output=True, text=True, timeout=20).stdout
        return "true" in out

    def stop_secrets(self):
        """Ends the keyring daemon alone, as when it crashes mid-run: the bus stays, the Secret Service's name
        goes from it."""
        self.keyring.terminate()
        try:
            self.keyring.wait(5)
        except subprocess.TimeoutExpired:
            self.keyring.kill()
            self.keyring.wait()
        wait_for("org.freedesktop.secrets to leave the test bus", lambda: not self.name_owned(), timeout=20, step=0.1)

    def broker_token(self):
        """The token the program keeps in the Secret Service, or None."""
        r = subprocess.run(["secret-tool", "lookup", "service", "broker"], env=self.env, capture_output=True,
                           timeout=20)
        return r.stdout.decode() if r.returncode == 0 else None

    def close(self):
        for proc in (self.keyring, self.bus):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


# -- the state file

def settings_path(desk):
    return os.path.join(desk.dirs["config"], "orvanel", "settings.json")


def seed_state(desk, client_id="", selected=(), token="", logs=()):
    os.makedirs(os.path.dirname(settings_path(desk)), exist_ok=True)
    state = {"settings": {"selected_printers": list(selected), "broker_url": "", "broker_client_id": client_id,
                          "socket_token": token, "enable_notifications": False},
             "print_logs": list(logs)}
    with open(settings_path(desk), "w", encoding="utf-8") as f:
        json.dump(state, f, indent=2)


def read_state_text(desk):
    try:
        with open(settings_path(desk), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def read_state(desk):
    text = read_state_text(desk)
    try:
        return json.loads(text)
    except ValueError:
        return None  # caught between two writes is not possible (the file is replaced whole), but be safe


def prepared_desktop(exe, prepare):
    """A Desktop with a list of closing steps; prepare(desk) starts the fixtures and registers their stops."""
    desk = Desktop(exe)
    desk.closing = []
    try:
        prepare(desk)
    except Exception:
        for closing in reversed(desk.closing):
            closing()
        desk.close()
        raise
    return desk


def close_desktop(desk):
    """The program first, while what it talks to is still there; then the fixtures, then the desktop."""
    for proc in desk.procs:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    for closing in reversed(desk.closing):
        try:
            closing()
        except Exception as e:  # a fixture that does not stop cleanly must not hide the case's result
            sys.stderr.write(f"cleanup: {e}\n")
    desk.close()


def run_case(cases, argv, setup):
    """Runs one named case with its desktop; on failure the program's output goes to standard error."""
    desk = setup(os.path.abspath(argv[1]))
    xvfb_support.run_case(cases, argv[-1], desk, lambda: close_desktop(desk))
