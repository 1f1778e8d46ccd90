"""The bridge case: the page's calls through the real web view and the host's answers, long texts in pieces,
the sign-in event, the opener, and what the web view keeps on disk."""
import os
import urllib.request

from xvfb_support import expect, wait_for
from xvfb_webdriver import WebDriver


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


# As the page's bridge sends them: a text of at least LONG units goes ahead of its call, in pieces of PIECE.
LONG = 1 << 16
PIECE = 1 << 17
LONG_TEXT = "a" * (PIECE - 1) + "\U0001F600" + "b" * (PIECE - 3) + "\ud800" + "c" * 1000 + "\udc00"
ONE_PIECE = "d" * (LONG - 4) + "\udc00\"\u00e9"  # exactly LONG units
SHORT_TEXT = "e" * (LONG - 3) + "\ud800\\"  # one unit short of LONG: it crosses inside the call


def read_as(text):
    return text.replace("\ud800", "\ufffd").replace("\udc00", "\ufffd")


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
        # Texts long enough to go ahead of their call in pieces, two in one call: a pair at a piece's end
        # stays whole, lone halves read as U+FFFD as in a short text.
        ["add_log_entry", {"orderNumber": ONE_PIECE, "status": "success", "message": LONG_TEXT,
                           "printerName": SHORT_TEXT}],
        ["get_print_logs", {}],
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
    long_logs = out[22].get("ok")
    expect(out[21] == {"ok": None} and isinstance(long_logs, list) and long_logs, f"long texts: {out[21]}")
    got = [long_logs[-1][key] for key in ("order_number", "message", "printer_name")]
    expect(got == [read_as(ONE_PIECE), read_as(LONG_TEXT), read_as(SHORT_TEXT)], "long texts through the bridge")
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
