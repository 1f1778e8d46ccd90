#!/usr/bin/env python3
"""The built program under Xvfb: window, close and second start, tray, the bridge in the real web view, and
colour emoji.

Usage: xvfb_shell_test.py PROGRAM CASE   (CASE: window, instance, tray, bridge, emoji, failures)
"""
import json
import os
import subprocess
import sys
import urllib.request

from xvfb_support import Desktop, free_port, run_case, wait_for


def expect(cond, message):
    if not cond:
        raise AssertionError(message)


def window_case(desk):
    app = desk.start("--ignored-argument")
    wid = wait_for("the main window", lambda: desk.main_window() and desk.info(desk.main_window())["mapped"]
                   and desk.main_window())
    info = desk.info(wid)
    expect((info["width"], info["height"]) == (1100, 720), f"inner size {info}")
    expect((info["x"], info["y"]) == ((1600 - 1100) // 2, (1000 - 720) // 2), f"not centred: {info}")
    name = desk.x("xprop", "-id", str(wid), "WM_NAME", "_NET_WM_NAME")
    expect('WM_NAME(STRING) = ""' in name or "WM_NAME(STRING) = \n" in name + "\n", f"title: {name!r}")
    expect("_NET_WM_ICON(CARDINAL)" in desk.x("xprop", "-id", str(wid), "_NET_WM_ICON"), "no window icon")

    # A close request hides the window and the process lives on.
    desk.send_delete_window(wid)
    wait_for("the window to hide", lambda: not desk.info(wid)["mapped"])
    expect(app.poll() is None, "the program ended on a close request")  # else the second start below is first

    # A second start ends with 0 and brings the first copy's window back.
    second = desk.start(name="second")
    expect(second.wait(20) == 0, f"second start exit code {second.returncode}")
    wait_for("the window to show again", lambda: desk.info(wid)["mapped"])
    expect(len([w for w in desk.windows() if desk.info(w) and desk.info(w)["width"] == 1100]) == 1,
           "the second start made a window of its own")
    expect(app.poll() is None, "the first copy ended")

    # A copy killed outright leaves its lock file behind; the next start takes it over.
    app.kill()
    app.wait()
    again = desk.start(name="again")
    wait_for("the window of the next start", lambda: desk.main_window() and desk.info(desk.main_window())["mapped"])
    expect(again.poll() is None, f"the next start ended with {again.returncode}")


def tray_icon(desk, main):
    """The tray icon's window once it has embedded in the tray: a small viewable window of ours whose parent is
    the tray's socket, not the root."""
    for wid in desk.windows():
        info = desk.info(wid)
        if wid != main and info and info["mapped"] and info["width"] <= 64 and info["height"] <= 64:
            tree = desk.parent(wid)
            if tree and tree[0] != tree[1]:
                return wid, info
    return None


def tray_menu(desk, main):
    """The tray menu while it shows: a mapped window of ours, wider than the icon and not the main window."""
    for wid in desk.windows():
        info = desk.info(wid)
        if wid != main and info and info["mapped"] and info["height"] > info["width"] / 10 and info["width"] > 64:
            return info
    return None


def point_at_icon(desk, main):
    """Puts the pointer on the icon's centre, read again each time: the tray lays its icons out as they embed."""
    found = tray_icon(desk, main)
    if not found:
        return None
    wid, icon = found
    desk.x("xdotool", "mousemove", "--sync", str(icon["x"] + icon["width"] // 2), str(icon["y"] + icon["height"] // 2))
    return wid in desk.under_pointer() and wid


def menu_closed(desk, main):
    """The menu is gone and has let go of the pointer and the keyboard, so the next click reaches the icon."""
    return tray_menu(desk, main) is None and not desk.input_grabbed()


def choose(desk, main, menu, row):
    """Clicks a row of the two-row menu. The move lands inside the row, which GTK takes as the choice of that
    item; the click that follows is delivered after it, so no pause is needed between them."""
    desk.x("xdotool", "mousemove", "--sync", str(menu["x"] + menu["width"] // 2),
           str(menu["y"] + (2 * row + 1) * menu["height"] // 4), "click", "1")


def tray_case(desk):
    desk.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                "--SetDockType", "false", "--SetPartialStrut", "false", "--transparent", "false"])
    wait_for("the tray manager", lambda: desk.selection_owner("_NET_SYSTEM_TRAY_S0"))
    app = desk.start()
    main = wait_for("the main window", desk.main_window)
    wait_for("the main window to map", lambda: desk.info(main)["mapped"])
    desk.send_delete_window(main)
    wait_for("the window to hide", lambda: not desk.info(main)["mapped"])

    # A left click shows the window and opens the menu as well; Escape closes the menu.
    wait_for("the pointer on the embedded tray icon", lambda: point_at_icon(desk, main))
    desk.x("xdotool", "click", "1")
    wait_for("a left click to show the window", lambda: desk.info(main)["mapped"])
    wait_for("the menu of the left click", lambda: tray_menu(desk, main))
    desk.x("xdotool", "key", "Escape")
    wait_for("Escape to close the menu", lambda: menu_closed(desk, main))

    # A right click opens the menu, "Open Window" above "Exit Application", and leaves the window as it is.
    desk.send_delete_window(main)
    wait_for("the window to hide again", lambda: not desk.info(main)["mapped"])
    desk.x("xdotool", "click", "3")  # the pointer is still over the icon
    menu = wait_for("the menu of the right click", lambda: tray_menu(desk, main))
    expect(not desk.info(main)["mapped"], "a right click showed the window")
    choose(desk, main, menu, 0)
    wait_for("Open Window to show the window", lambda: desk.info(main)["mapped"])
    wait_for("the menu to close after Open Window", lambda: menu_closed(desk, main))
    expect(app.poll() is None, f"Open Window ended the program with {app.returncode}")

    wait_for("the pointer back on the tray icon", lambda: point_at_icon(desk, main))
    desk.x("xdotool", "click", "3")
    menu = wait_for("the menu of the second right click", lambda: tray_menu(desk, main))
    choose(desk, main, menu, 1)
    expect(app.wait(20) == 0, f"Exit Application: exit code {app.returncode}")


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


def stored_on_disk(folder, key):
    """Whether a file under the folder holds the text (the web view's storage database or its journal)."""
    for top, _, files in os.walk(folder):
        for name in files:
            try:
                with open(os.path.join(top, name), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if key.encode() in data or key.encode("utf-16-le") in data:
                return True
    return False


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


CALLS = r"""
const done = arguments[arguments.length - 1];
const calls = arguments[0];
import('orvanel://localhost/bridge.js').then(async (bridge) => {
  window.__events = [];
  await bridge.listen('sso_login_success', (payload) => window.__events.push(payload));
  const out = [];
  for (const [cmd, args] of calls) {
    try {
      out.push({ ok: await bridge.invoke(cmd, args) });
    } catch (err) {
      out.push({ err });
    }
  }
  done({ out, config: bridge.hostConfig() });
}, (err) => done({ importError: String(err) }));
"""


def install_fake_browser(desk):
    """The desktop's default handler for https: a script that writes down what it was asked to open."""
    opened = os.path.join(desk.root, "opened.txt")
    apps = os.path.join(desk.dirs["data"], "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "orvanel-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test Browser\nMimeType=x-scheme-handler/https;\n"
                f"Exec=/bin/sh -c 'echo \"$1\" >> {opened}' sh %u\n")
    with open(os.path.join(desk.dirs["config"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=orvanel-test-browser.desktop\n")
    return opened


def read_lines(path):
    try:
        with open(path) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def bridge_case(desk):
    opened = install_fake_browser(desk)
    driver = WebDriver(desk)
    driver.new_session()
    autostart = os.path.join(desk.dirs["config"], "autostart", "Orvanel.desktop")
    settings = {"selected_printers": ["Front"], "broker_url": "wss://b/", "broker_client_id": "client_1",
                "socket_token": "", "enable_notifications": True}
    job = {"jobId": "9", "title": "Order 9", "contentType": "raw_base64", "content": "SGk=", "printerName": "Nope"}
    calls = [
        ["get_settings", None],
        ["save_settings", {"settings": settings, "state": "ignored"}],
        ["get_settings", {}],
        ["add_log_entry", {"orderNumber": "Cloud Connection", "status": "success", "message": "ok",
                           "printerName": "Cloud Server"}],
        ["get_print_logs", {}],
        ["clear_print_logs", {}],
        ["get_print_logs", {}],
        ["list_printers", {}],
        ["fetch_broker_url", {}],
        ["get_computer_name", {}],
        ["open_url", {"url": 5}],
        ["open_url", [1]],
        ["open_url", {"url": "https://shop.example/dashboard?tq_sso_user=a%20b"}],
        ["print_raw_job", job],
        ["login_user", {"payload": {"username": "u", "password": "p"}}],
        ["start_sso_server", {}],
        ["Get_settings", {}],
        ["plugin:autostart|disable", None],  # the console turns it on at its first start
        ["plugin:autostart|is_enabled", None],
        ["plugin:autostart|enable", None],
        ["plugin:autostart|is_enabled", None],
    ]
    result = driver.run_async(CALLS, [calls])
    expect("out" in result, f"bridge module: {result}")
    out = dict(enumerate(result["out"]))
    empty = {"selected_printers": [], "broker_url": "", "broker_client_id": "", "socket_token": "",
             "enable_notifications": False}
    expect(out[0] == {"ok": empty}, f"get_settings {out[0]}")
    expect(out[1] == {"ok": "Settings saved"}, f"save_settings {out[1]}")
    expect(out[2] == {"ok": settings}, f"get_settings after save {out[2]}")
    expect(out[3] == {"ok": None}, f"add_log_entry {out[3]}")
    logs = out[4].get("ok")
    expect(isinstance(logs, list) and len(logs) == 1 and logs[0]["order_number"] == "Cloud Connection"
           and logs[0]["order_id"] == 0, f"get_print_logs {out[4]}")
    expect(out[5] == {"ok": None} and out[6] == {"ok": []}, f"clear_print_logs {out[5]} {out[6]}")
    expect(out[7] == {"ok": []}, f"list_printers with no spooler {out[7]}")
    broker = desk.service_origin.replace("http://", "ws://") + "/tq-broker/"
    expect(out[8] == {"ok": broker}, f"fetch_broker_url {out[8]}")
    expect(result["config"] == {"brokerUrl": broker, "siteOrigin": desk.service_origin}, f"{result['config']}")
    expect(isinstance(out[9].get("ok"), str) and out[9]["ok"], f"get_computer_name {out[9]}")
    expect(out[10] == {"err": "invalid args `url` for command `open_url`: invalid type: integer `5`, "
                              "expected a string"}, f"{out[10]}")
    expect(out[11] == {"err": "invalid args `url` for command `open_url`: command open_url missing required "
                              "key url"}, f"{out[11]}")
    expect(out[12] == {"ok": None}, f"open_url {out[12]}")
    wait_for("the default handler", lambda: "https://shop.example/dashboard?tq_sso_user=a%20b" in read_lines(opened))
    expect(isinstance(out[13].get("err"), str) and "Nope" in out[13]["err"], f"print_raw_job {out[13]}")
    expect(isinstance(out[14].get("err"), str) and "127.0.0.1" in out[14]["err"], f"login_user {out[14]}")
    port = out[15].get("ok")
    expect(isinstance(port, int) and port > 0, f"start_sso_server {out[15]}")
    expect(out[16] == {"err": "Command Get_settings not found"}, f"{out[16]}")
    expect([out[17], out[18], out[19], out[20]] == [{"ok": None}, {"ok": False}, {"ok": None}, {"ok": True}],
           f"autostart {[out[17], out[18], out[19], out[20]]}")
    with open(autostart) as f:
        entry = f.read()
    expect(f"\nExec={desk.exe}\n" in entry, f"autostart entry: {entry}")

    # The program's own page may show desktop notifications without asking the operator.
    expect(driver.script("return Notification.permission") == "granted", "notification permission")

    # The listener's event reaches the page's listener.
    urllib.request.urlopen(f"http://127.0.0.1:{port}/?token=tok&client_id=client_7", timeout=10).read()
    events = wait_for("the sso event", lambda: driver.script("return window.__events"))
    expect(events == [{"client_id": "client_7", "socket_token": "tok"}], f"events {events}")

    # A link that would open a new window goes to the default handler, and the console stays.
    driver.script("const ON_TOP = 'position:fixed;top:0;z-index:2147483647;padding:8px;background:#fff;';"
                  "const a = document.createElement('a'); a.id = 'ext'; a.href = 'https://shop.example/help';"
                  "a.target = '_blank'; a.textContent = 'help'; a.style.cssText = ON_TOP + 'left:0'; document.body.append(a);")
    driver.script("const ON_TOP = 'position:fixed;top:0;z-index:2147483647;padding:8px;';"
                  "const b = document.createElement('button'); b.id = 'win'; b.textContent = 'new window';"
                  "b.onclick = () => window.open('https://shop.example/new'); b.style.cssText = ON_TOP + 'left:200px';"
                  "document.body.append(b);")

    def click(selector):
        element = driver.request("POST", f"/session/{driver.session}/element",
                                 {"using": "css selector", "value": selector})
        driver.request("POST", f"/session/{driver.session}/element/{next(iter(element.values()))}/click", {})

    click("#ext")
    wait_for("the link at the default handler", lambda: "https://shop.example/help" in read_lines(opened))
    # A new-window navigation, from a real click (the popup blocker wants a user's gesture).
    rect = driver.script("const r = document.getElementById('win').getBoundingClientRect();"
                         "return [r.left + r.width / 2, r.top + r.height / 2];")
    main = desk.info(desk.main_window())
    desk.x("xdotool", "mousemove", "--sync", str(int(main["x"] + rect[0])), str(int(main["y"] + rect[1])), "click", "1")
    wait_for("the new window at the default handler", lambda: "https://shop.example/new" in read_lines(opened))
    expect(driver.script("return location.href") == "orvanel://localhost/index.html", "the console navigated away")

    disabled = driver.run_async(CALLS, [[["plugin:autostart|disable", None], ["plugin:autostart|is_enabled", None]]])
    expect(disabled["out"] == [{"ok": None}, {"ok": False}], f"disable {disabled}")
    expect(not os.path.exists(autostart), "the autostart entry is still there")

    # Page storage survives a restart of the program.
    driver.script("localStorage.setItem('orvanel_test_key', 'kept')")
    # The web view writes its storage in the background; the restart waits until it is on disk.
    wait_for("the page storage on disk", lambda: stored_on_disk(desk.dirs["data"], "orvanel_test_key"))
    driver.end_session()
    driver.new_session()
    kept = driver.script("return localStorage.getItem('orvanel_test_key')")
    expect(kept == "kept", f"localStorage after a restart: {kept!r}")
    driver.end_session()


def colour_pixels(rows):
    """Pixels whose channels lie far apart: colour, where a monochrome glyph or a box gives greys."""
    count = 0
    for row in rows:
        for i in range(0, len(row), 3):
            r, g, b = row[i], row[i + 1], row[i + 2]
            if max(r, g, b) - min(r, g, b) > 40:
                count += 1
    return count


def emoji_case(desk):
    """The emoji the console prints (here the computer label's) are drawn in colour in the real window."""
    driver = WebDriver(desk)
    driver.new_session()
    # The console's own emoji, large and alone on a white square above everything else.
    driver.script("const e = document.createElement('div'); e.id = 'emoji-probe'; e.textContent = '\U0001f4bb';"
                  "e.style.cssText = 'position:fixed;left:0;top:0;width:96px;height:96px;font-size:64px;"
                  "line-height:96px;text-align:center;background:#fff;z-index:2147483647';"
                  "document.body.append(e);")
    main = wait_for("the main window", lambda: desk.main_window() and desk.info(desk.main_window())["mapped"]
                    and desk.main_window())
    box = driver.script("const r = document.getElementById('emoji-probe').getBoundingClientRect();"
                        "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];")
    expect(box[2] == 96 and box[3] == 96, f"probe box {box}")
    # Waits for the frame that holds the glyph; a missing colour font never gets there.
    found = [0]

    def coloured():
        found[0] = colour_pixels(desk.grab(main, box[2], box[3], box[0], box[1]))
        return found[0] > 400
    try:
        wait_for("the emoji in colour", coloured, timeout=30)
    except AssertionError:
        raise AssertionError(f"the emoji shows {found[0]} colour pixels: no colour emoji font "
                             "(fonts-noto-color-emoji) reaches the web view")
    driver.end_session()


def failures_case(desk):
    """Start-up failures end the process with 101 and say why on standard error."""
    def run(env):
        proc = subprocess.run([desk.exe], env=env, capture_output=True, text=True, timeout=30)
        return proc.returncode, proc.stderr

    no_display = dict(desk.env)
    del no_display["DISPLAY"]
    code, err = run(no_display)
    expect(code == 101 and "error while running the application: cannot open the display" in err,
           f"without a display: {code} {err!r}")



def instance_case(desk):
    """One copy per state folder, whatever the environment of each start; a second start always brings the
    window forward and ends with 0."""
    # A runtime folder of 96 characters, too long to hold a socket path.
    long_runtime = os.path.join(desk.root, "r" * (95 - len(desk.root)))
    expect(len(long_runtime) == 96, long_runtime)
    os.mkdir(long_runtime, 0o700)
    app = desk.start(env=dict(desk.env, XDG_RUNTIME_DIR=long_runtime))

    def shown():
        expect(app.poll() is None, f"the first copy ended with {app.returncode}")
        wid = desk.main_window()
        return wid if wid and desk.info(wid)["mapped"] else None

    wid = wait_for("the main window", shown, timeout=60)

    def hand_over(what, env, *args):
        desk.send_delete_window(wid)
        wait_for("the window to hide", lambda: not desk.info(wid)["mapped"])
        second = desk.start(*args, name=what.replace(" ", "-"), env=env)
        code = second.wait(60)
        expect(code == 0, f"{what}: the second start ended with {code}")
        wait_for(f"{what}: the window to show", lambda: desk.info(wid)["mapped"])
        wait_for(f"{what}: the window to take the focus", lambda: desk.focused() == wid)
        expect(app.poll() is None, f"{what}: the first copy ended")

    other_tmp = os.path.join(desk.root, "other-tmp")
    os.mkdir(other_tmp, 0o700)
    no_runtime = {k: v for k, v in desk.env.items() if k != "XDG_RUNTIME_DIR"}
    hand_over("no runtime folder", dict(no_runtime, TMPDIR=other_tmp))

    # The same state folder reached through HOME and a link for ~/.config.
    os.symlink(desk.dirs["config"], os.path.join(desk.dirs["home"], ".config"))
    hand_over("the state folder through HOME", {k: v for k, v in desk.env.items() if k != "XDG_CONFIG_HOME"})

    # More than one message holds: twelve arguments of 100 KiB.
    hand_over("over 1 MiB of arguments", desk.env, *(["a" * (100 * 1024)] * 12))

    mains = [w for w in desk.windows()
             if "minimum size: 600 by 300" in desk.x("xprop", "-id", str(w), "WM_NORMAL_HINTS")]
    expect(mains == [wid], f"main windows {mains}")


CASES = {"window": window_case, "instance": instance_case, "tray": tray_case, "bridge": bridge_case,
         "emoji": emoji_case, "failures": failures_case}

if __name__ == "__main__":
    run_case(CASES, sys.argv[2], Desktop(os.path.abspath(sys.argv[1])))
