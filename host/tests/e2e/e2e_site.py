"""The service's site with its broker on one loopback port, as the end-to-end cases drive it.

The site and the broker share one origin, as they do for the program (ORVANEL_SERVICE_ORIGIN names both):
plain HTTP requests go to the sign-in service of host/tests/support, a WebSocket upgrade on /tq-broker/ opens
a broker link that the case drives. Imported through e2e_support, which puts host/tests/support on the path.
"""
import base64
import hashlib
import json
import os
import shutil
import socket
import struct
import tempfile
import threading
import time
import urllib.parse

import signin_service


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
