"""What the end-to-end cases share: the service's site with its broker (e2e_site.py), a private cupsd, a
private session bus with gnome-keyring, the state file, and the desktop they all run on.
"""
import json
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import xvfb_support  # noqa: E402
from e2e_site import Site, compact  # noqa: E402,F401  (the cases take them from here)
from xvfb_support import Desktop, expect, free_port, wait_for  # noqa: E402,F401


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
