#!/usr/bin/env python3
"""The built program under Xvfb: window, close and second start, tray, the bridge in the real web view, and
colour emoji. The bridge case lives in xvfb_bridge_case.py, the WebDriver it and the emoji case drive in
xvfb_webdriver.py.

Usage: xvfb_shell_test.py PROGRAM CASE   (CASE: window, instance, tray, bridge, emoji, failures, crash)
"""
import os
import re
import resource
import signal
import subprocess
import sys

from xvfb_bridge_case import bridge_case
from xvfb_support import Desktop, expect, run_case, wait_for
from xvfb_webdriver import WebDriver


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

    # A keyring that never answers and a named pipe for a state file: the second start hands over before it
    # asks the keyring or opens the state file.
    address = silent_keyring(desk)
    settings = os.path.join(desk.dirs["config"], "orvanel", "settings.json")
    kept = settings + ".kept"
    silent = dict(desk.env, DBUS_SESSION_BUS_ADDRESS=address)
    if os.path.exists(settings):
        os.rename(settings, kept)
    # A state file without a token: reading it would ask the keyring for one.
    with open(settings, "w") as f:
        f.write('{"settings":{"broker_client_id":"c"},"print_logs":[]}')
    hand_over("a keyring that never answers", silent)
    os.remove(settings)
    os.mkfifo(settings, 0o600)
    hand_over("a keyring that never answers and a named pipe for the state file", silent)
    with open(os.path.join(desk.root, "secret-calls")) as f:
        calls = f.read()
    expect(calls == "", f"the second start asked the keyring: {calls!r}")
    os.remove(settings)
    if os.path.exists(kept):
        os.rename(kept, settings)

    mains = [w for w in desk.windows()
             if "minimum size: 600 by 300" in desk.x("xprop", "-id", str(w), "WM_NORMAL_HINTS")]
    expect(mains == [wid], f"main windows {mains}")


def silent_keyring(desk):
    """A private bus on which org.freedesktop.secrets is owned and never answers; its address. Every call
    that reaches the service is written to secret-calls in the desk's folder."""
    socket = os.path.join(desk.root, "silent-bus")
    config = os.path.join(desk.root, "silent-bus.conf")
    with open(config, "w") as f:
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                f"<busconfig><type>session</type><listen>unix:path={socket}</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                "</busconfig>\n")
    desk.spawn(["dbus-daemon", f"--config-file={config}", "--nofork"], log="silent-bus.log")
    wait_for("the silent bus", lambda: os.path.exists(socket))
    address = "unix:path=" + socket
    calls = os.path.join(desk.root, "secret-calls")
    open(calls, "w").close()
    here = os.path.dirname(os.path.abspath(__file__))
    desk.spawn(["/usr/bin/python3", os.path.join(here, "silent_secret_service.py"), address, calls],
               log="silent-service.log")
    wait_for("the silent service", lambda: b"ready" in open(os.path.join(desk.root, "silent-service.log"), "rb").read())
    # The control: a call that reaches it is written down and never answered.
    probe = subprocess.run(["gdbus", "call", "--address", address, "--dest", "org.freedesktop.secrets",
                            "--object-path", "/org/freedesktop/secrets", "--timeout", "1", "--method",
                            "org.freedesktop.DBus.Properties.GetAll", "org.freedesktop.Secret.Service"],
                           capture_output=True, text=True, timeout=30)
    expect(probe.returncode != 0, f"the silent service answered: {probe.stdout!r}")
    wait_for("the probe in the call log", lambda: open(calls).read() != "")
    open(calls, "w").close()
    return address


def crash_case(desk):
    """A crash of the running agent writes no core file into its working folder, whatever core size limit it
    was started with: the agent holds the broker token and customers' documents."""
    work = os.path.join(desk.root, "work")
    os.mkdir(work, 0o700)

    def unlimited_cores():
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    for sig in (signal.SIGSEGV, signal.SIGABRT):
        app = desk.start(name=f"crash-{sig.name}", cwd=work, preexec_fn=unlimited_cores)

        def shown():
            expect(app.poll() is None, f"the agent ended with {app.returncode}")
            wid = desk.main_window()
            return wid if wid and desk.info(wid)["mapped"] else None

        wait_for("the main window", shown, timeout=60)
        with open(f"/proc/{app.pid}/limits") as f:
            limits = f.read()
        expect(re.search(r"^Max core file size\s+0\s+0\s", limits, re.M), f"core limits: {limits}")
        app.send_signal(sig)
        code = app.wait(30)
        expect(code == -sig, f"{sig.name}: ended with {code}")
        expect(os.listdir(work) == [], f"{sig.name}: left {os.listdir(work)}")
        wait_for("the crashed agent's window to go", lambda: not desk.main_window())

    # The control: where the kernel writes cores into the crashing process's folder, the check can fail.
    with open("/proc/sys/kernel/core_pattern") as f:
        to_a_folder = not f.read().startswith("|")
    if to_a_folder:
        crash = subprocess.run([sys.executable, "-c", "import os; os.kill(os.getpid(), 11)"], cwd=work,
                               preexec_fn=unlimited_cores, timeout=60)
        expect(crash.returncode == -11 and os.listdir(work), f"the control left no core: {crash.returncode}")


CASES = {"window": window_case, "instance": instance_case, "tray": tray_case, "bridge": bridge_case,
         "emoji": emoji_case, "failures": failures_case, "crash": crash_case}

if __name__ == "__main__":
    run_case(CASES, sys.argv[2], Desktop(os.path.abspath(sys.argv[1])))
