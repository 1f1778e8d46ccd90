#!/usr/bin/env python3
"""Sign-in through the real sign-in screen of the built program under Xvfb, driven over WebDriver, with the
Secret Service of a private gnome-keyring and a local site whose broker must then see the new credentials.

Usage: signin_e2e_test.py PROGRAM CASE   (CASE: password, browser, dashboard)
"""
import json
import os
import socket
import sys
import threading
import urllib.parse

from e2e_support import (Keyring, Site, expect, prepared_desktop, read_state, read_state_text, run_case, seed_state,
                         wait_for)
from xvfb_webdriver import WebDriver  # found through the path e2e_support sets

SIMULATED = "Simulated_Front"


class Screen:
    """The console page in the program's own web view."""

    def __init__(self, desk):
        self.driver = WebDriver(desk)
        self.driver.new_session()
        desk.closing.append(self.driver.end_session)

    def element(self, element_id):
        d = self.driver
        found = d.request("POST", f"/session/{d.session}/element", {"using": "css selector", "value": f"#{element_id}"})
        return next(iter(found.values()))

    def type(self, element_id, text):
        d = self.driver
        d.request("POST", f"/session/{d.session}/element/{self.element(element_id)}/value", {"text": text})

    def click(self, element_id):
        d = self.driver
        d.request("POST", f"/session/{d.session}/element/{self.element(element_id)}/click", {})

    def shown(self, element_id):
        return self.driver.script(f"return document.getElementById('{element_id}').style.display !== 'none'")

    def text(self, element_id):
        return self.driver.script(f"return document.getElementById('{element_id}').textContent")

    def value(self, element_id):
        return self.driver.script(f"return document.getElementById('{element_id}').value")


def signed_in(desk, site, keyring, screen, client_id, token):
    """The credentials are where they belong, the link opened with them, and the console shows the pages."""
    link = site.wait_link()
    expect(link.query == {"client_id": [client_id], "token": [token]}, f"socket address {link.target}")
    expect(link.target == "/tq-broker/?client_id=" + urllib.parse.quote(client_id, safe="-_.!~*'()") +
           "&token=" + urllib.parse.quote(token, safe="-_.!~*'()"), f"socket address {link.target}")
    _, _, reg = link.wait_message("register")[0]
    expect(reg["client_id"] == client_id, f"register {reg}")

    state = wait_for("the client id in the state file",
                     lambda: (read_state(desk) or {}).get("settings", {}).get("broker_client_id") == client_id
                     and read_state(desk))
    expect(state["settings"]["socket_token"] == "", f"the state file holds a token: {state['settings']}")
    expect(token not in read_state_text(desk), "the token is written in the state file")
    expect(state["settings"]["selected_printers"] == [SIMULATED], f"selection {state['settings']}")
    expect(keyring.broker_token() == token, f"Secret Service holds {keyring.broker_token()!r}")

    wait_for("the pages", lambda: not screen.shown("login-container") and screen.shown("app-container"))
    expect(screen.text("dash-client-id") == client_id, f"Client ID card {screen.text('dash-client-id')!r}")
    wait_for("Online", lambda: screen.text("dash-status").strip() == "Online")


def password_case(desk):
    site, keyring = desk.site, desk.keyring
    token = "tok/e2e+7=="
    site.write_json("accounts.json", {"shop.owner": {
        "password": " s3cret pass ", "client_id": "client_pw42", "socket_token": token,
        "user_display_name": "Shop <Owner>", "user_email": "owner@shop.example"}})
    screen = Screen(desk)
    wait_for("the sign-in screen", lambda: screen.shown("login-container"))
    expect(not site.links, "a link opened without a client id")

    screen.type("login-username", "  shop.owner \t")
    screen.type("login-password", " s3cret pass ")
    screen.click("btn-login")
    signed_in(desk, site, keyring, screen, "client_pw42", token)

    posts = [r for r in site.requests() if r["path"] == "/wp-json/tessaly-auth/v1/me"]
    expect(len(posts) == 1 and posts[0]["method"] == "POST", f"sign-in requests {posts}")
    expect(posts[0]["body"] == '{"username":"shop.owner","password":" s3cret pass "}', f"body {posts[0]['body']}")
    expect("s3cret" not in read_state_text(desk), "the password is in the state file")
    expect(screen.value("login-username") == "" and screen.value("login-password") == "", "fields not emptied")


HANDLER = r"""
import json, sys, urllib.parse, urllib.request
url = sys.argv[1]
with open(sys.argv[2], "a") as f:
    f.write(url + "\n")
port = int(urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)["tq_port"][0])
callback = f"http://127.0.0.1:{port}/done?token=" + urllib.parse.quote(sys.argv[3], safe="") + "&client_id=" + sys.argv[4]
with urllib.request.urlopen(callback, timeout=20) as r:
    reply = {"status": r.status, "type": r.headers["Content-Type"], "body": r.read().decode()}
with open(sys.argv[5], "w") as f:
    json.dump(reply, f)
"""


def install_browser(desk, token, client_id):
    """The desktop's default handler for http and https: the sign-in page's part of the service, played by a
    script that calls the loopback callback with the account's credentials."""
    opened, reply = os.path.join(desk.root, "opened.txt"), os.path.join(desk.root, "reply.json")
    script = os.path.join(desk.root, "browser.py")
    with open(script, "w") as f:
        f.write(HANDLER)
    register_browser(desk, f"{sys.executable} {script} %u {opened} '{token}' {client_id} {reply}")
    return opened, reply


def register_browser(desk, command):
    """Makes command (with %u for the address) the desktop's default handler for http and https."""
    apps = os.path.join(desk.dirs["data"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "orvanel-e2e-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=E2E Browser\n"
                f"MimeType=x-scheme-handler/http;x-scheme-handler/https;\nExec={command}\n")
    defaults = ("[Default Applications]\nx-scheme-handler/http=orvanel-e2e-browser.desktop\n"
                "x-scheme-handler/https=orvanel-e2e-browser.desktop\n")
    for folder in (desk.dirs["config"], apps):
        with open(os.path.join(folder, "mimeapps.list"), "w") as f:
            f.write(defaults)


def browser_case(desk):
    site, keyring = desk.site, desk.keyring
    token, client_id = "sso tok+1/é", "client_sso7"
    opened, reply = install_browser(desk, token, client_id)
    screen = Screen(desk)
    wait_for("the sign-in screen", lambda: screen.shown("login-container"))
    screen.click("btn-google-login")

    answer = wait_for("the callback's answer", lambda: os.path.exists(reply) and json.load(open(reply)), timeout=30)
    url = open(opened).read().split()
    expect(len(url) == 1, f"the browser was asked to open {url}")
    parts = urllib.parse.urlsplit(url[0])
    expect(f"{parts.scheme}://{parts.netloc}" == site.origin and parts.path == "/wp-json/tessaly-auth/v1/google-login"
           and parts.query.startswith("tq_port=") and parts.query[8:].isdigit(), f"sign-in page {url[0]}")
    expect(answer["status"] == 200 and answer["type"] == "text/html; charset=UTF-8"
           and "✓ Authenticated Successfully" in answer["body"], f"callback answer {answer}")
    signed_in(desk, site, keyring, screen, client_id, token)


DASHBOARD_HANDLER = r"""
import json, os, sys, urllib.request
with open(sys.argv[2], "a") as f:
    f.write(sys.argv[1] + "\n")
with urllib.request.urlopen(sys.argv[1], timeout=20) as r:  # follows the forwarding page's redirect
    reply = {"status": r.status, "url": r.geturl()}
with open(sys.argv[3] + ".tmp", "w") as f:
    json.dump(reply, f)
os.rename(sys.argv[3] + ".tmp", sys.argv[3])
"""


class CommandLineWatch:
    """Reads every process's command line over and over, keeping those that hold the needle."""

    def __init__(self, needle):
        self.needle = needle.encode()
        self.seen = []
        self.rounds = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        wait_for("a first look at every command line", lambda: self.rounds > 0)

    def run(self):
        while not self.stopped.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        line = f.read()
                except OSError:
                    continue
                if self.needle in line:
                    self.seen.append((pid, line))
            self.rounds += 1

    def stop(self):
        self.stopped.set()
        self.thread.join()
        return self.seen


def dashboard_case(desk):
    """Open Web Dashboard hands the browser an address that holds no token; the browser still reaches the
    dashboard with it, and no command line on the machine ever shows the token."""
    site = desk.site
    token, client_id = "dash-Tok+9/x", "client_dash1"
    seed_state(desk, client_id=client_id, selected=[SIMULATED], token=token)
    site.write_json("answers.json", {"/": {"status": 200, "body": "the web dashboard"}})
    opened, reply = os.path.join(desk.root, "opened.txt"), os.path.join(desk.root, "reply.json")
    script = os.path.join(desk.root, "browser.py")
    with open(script, "w") as f:
        f.write(DASHBOARD_HANDLER)
    register_browser(desk, f"{sys.executable} {script} %u {opened} {reply}")
    screen = Screen(desk)
    wait_for("the pages", lambda: screen.shown("app-container") and not screen.shown("login-container"))

    watch = CommandLineWatch(urllib.parse.quote(token, safe="-_.!~*'()"))
    screen.click("btn-open-web-dashboard")
    answer = wait_for("the dashboard's answer", lambda: os.path.exists(reply) and json.load(open(reply)), timeout=30)
    holding = watch.stop()
    expect(not holding, f"command lines holding the token: {holding}")

    given = open(opened).read().split()
    expect(len(given) == 1 and given[0].startswith("http://127.0.0.1:") and "tq_sso" not in given[0],
           f"the browser was given {given}")
    expect(answer["url"] == f"{site.origin}/?tq_sso_user={client_id}&tq_sso_token=dash-Tok%2B9%2Fx",
           f"the browser reached {answer}")
    visits = [r for r in site.requests() if r["path"] == "/"]
    expect(len(visits) == 1 and visits[0]["target"] == f"/?tq_sso_user={client_id}&tq_sso_token=dash-Tok%2B9%2Fx",
           f"dashboard requests {visits}")
    port = int(given[0].split(":")[2].split("/")[0])
    wait_for("the forwarding page to close", lambda: refused(port))


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return False
    except ConnectionRefusedError:
        return True


def prepare(desk):
    desk.site = Site()
    desk.closing.append(desk.site.close)
    desk.keyring = Keyring(desk)
    desk.closing.append(desk.keyring.close)
    desk.env["ORVANEL_SERVICE_ORIGIN"] = desk.site.origin
    seed_state(desk, selected=[SIMULATED])

if __name__ == "__main__":
    run_case({"password": password_case, "browser": browser_case, "dashboard": dashboard_case}, sys.argv,
             lambda exe: prepared_desktop(exe, prepare))
