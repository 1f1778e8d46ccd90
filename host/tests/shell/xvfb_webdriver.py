"""WebKitWebDriver for the shell's cases that drive the real web view: one session per start of the program."""
import json
import os
import urllib.request

from xvfb_support import free_port, wait_for


class WebDriver:
    """The W3C WebDriver protocol over HTTP, against WebKitWebDriver."""

    def __init__(self, desk):
        self.port = free_port()
        self.desk = desk
        self.proc = desk.spawn(["WebKitWebDriver", f"--port={self.port}"], log="webdriver.log")
        wait_for("the WebDriver", self._ready, timeout=20)

    def _ready(self):
        try:
            self.request("GET", "/status")
            return True
        except OSError:
            return False

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read())["value"]
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.code} {e.read()[:500]!r}")

    def new_session(self):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.desk.exe, "args": []}}}}
        self.session = self.request("POST", "/session", caps)["sessionId"]
        wait_for("the console page", lambda: self.script("return document.readyState") == "complete"
                 and self.script("return location.href") == "orvanel://localhost/index.html")

    def end_session(self):
        try:
            self.request("DELETE", f"/session/{self.session}", timeout=20)
        except (AssertionError, OSError):
            pass
        # The program lives in the tray: it does not end with the session. The driver starts the next
        # session's program only cleanly once it has collected this one.
        pids = children(self.proc.pid)
        for pid in pids:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        wait_for("the driver to collect the session's program", lambda: all(reaped(pid) for pid in pids))

    def script(self, source, args=None):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": source, "args": args or []})

    def run_async(self, source, args=None):
        return self.request("POST", f"/session/{self.session}/execute/async",
                            {"script": source, "args": args or []})


def reaped(pid):
    """Ended and collected by its parent: not even a zombie is left."""
    return not os.path.exists(f"/proc/{pid}")


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    out.append(int(entry))
            except (OSError, IndexError):
                pass
    return out
