#!/usr/bin/env python3
"""The built program under Xvfb against a local broker and a private cupsd: registration, three jobs at once
(a simulated PDF, raw bytes on a real queue, broken base64), a job whose title holds a lone surrogate, the print
log on disk, and the reconnect after the broker drops the link.

keyring_gone: the keyring that holds the token stops mid-run; jobs still reach the print log on disk and a
new link still registers.

signal: SIGTERM, SIGINT and SIGHUP (a logout) while a job prints end the program with 0, its job file gone and
the state file whole; a job file left by a killed run is removed at the next start.

Usage: broker_e2e_test.py PROGRAM PRIVATE_CUPSD link|keyring_gone|signal
"""
import base64
import json
import os
import re
import signal
import sys

from e2e_support import (Cups, Keyring, Site, compact, expect, prepared_desktop, read_state, read_state_text,
                         run_case, seed_state, wait_for)

QUEUE = "E2E_Raw"
SIMULATED = "Simulated_Front"
CLIENT_ID = "client_e2e6k2"
TOKEN = "tok-e2e-7Qx"
DEBUG_FILE = f"/Applications/web/app/orvanel/debug_prints/{SIMULATED}_print.pdf"
PRINTER_KEYS = ["name", "is_default", "id", "status", "page_width", "page_height"]

# A one-page PDF; the simulated printer keeps the file as it came.
PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
       b"3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n")
# Every byte value, line ends and an escape sequence: nothing may be filtered or translated on the way.
RAW = bytes(range(256)) * 3 + b"\r\n\x1b@\x00\xff" + "Zürich ✓\n".encode()


def start_keeping_debug_file(desk):
    """Starts the program; a debug file that was there before gets its old content back at the end."""
    before = open(DEBUG_FILE, "rb").read() if os.path.exists(DEBUG_FILE) else None
    desk.closing.append(lambda: restore_debug_file(before))
    return desk.start()


def log_rows(desk):
    return [(e["order_number"], e["printer_name"], e["status"], e["message"]) for e in read_state(desk)["print_logs"]]


def link_case(desk):
    site, cups = desk.site, desk.cups
    app = start_keeping_debug_file(desk)

    # Registration: the seeded client id, an empty token, the queue among the printers, compact JSON.
    link = site.wait_link()
    expect(link.query == {"client_id": [CLIENT_ID], "token": [""]}, f"socket address {link.target}")
    expect(link.target == f"/tq-broker/?client_id={CLIENT_ID}&token=", f"socket address {link.target}")
    _, text, reg = link.wait_message("register")[0]
    expect(list(reg) == ["type", "client_id", "computer_name", "printers"], f"register keys {list(reg)}")
    expect(text == compact(reg), f"register is not compact JSON: {text[:200]}")
    expect(reg["client_id"] == CLIENT_ID and isinstance(reg["computer_name"], str) and reg["computer_name"],
           f"register {reg}")
    queue = [p for p in reg["printers"] if p["name"] == QUEUE]
    expect(len(queue) == 1, f"the queue is missing from {reg['printers']}")
    expect(list(queue[0]) == PRINTER_KEYS and queue[0]["id"] == QUEUE and queue[0]["status"] == "Idle"
           and queue[0]["page_width"] is None and queue[0]["page_height"] is None, f"printer {queue[0]}")

    # Three jobs sent together; each gets exactly one answer.
    jobs = [
        {"type": "print_job", "job_id": "e2e-pdf-1", "title": "Order #1001", "content_type": "pdf_base64",
         "content": "\n" + base64.b64encode(PDF).decode() + "  \n", "printer_name": SIMULATED},
        {"type": "print_job", "job_id": "e2e-raw-2", "title": "Label <b>1002</b>", "content_type": "raw_base64",
         "content": base64.b64encode(RAW).decode(), "printer_name": QUEUE},
        {"type": "print_job", "job_id": "e2e-bad-3", "title": "Order 1003", "content_type": "raw_base64",
         "content": "QUJD!!!!", "printer_name": QUEUE},
    ]
    link.send_many(jobs)
    link.wait_message("print_status", count=3)
    statuses = {}
    for _, text, msg in link.messages("print_status"):
        expect(msg["job_id"] not in statuses, f"job {msg['job_id']} answered twice")
        expect(list(msg) == ["type", "job_id", "status", "message"] and text == compact(msg), f"status {text}")
        statuses[msg["job_id"]] = (msg["status"], msg["message"])
    expect(statuses == {
        "e2e-pdf-1": ("success", f"Job 'Order #1001' printed successfully on {SIMULATED}"),
        "e2e-raw-2": ("success", f"Job 'Label <b>1002</b>' printed successfully on {QUEUE}"),
        "e2e-bad-3": ("error", f"Job 'Order 1003' failed on {QUEUE}: Failed to decode base64 raw data: "
                               "Invalid symbol 33, offset 4."),
    }, f"statuses {statuses}")

    with open(DEBUG_FILE, "rb") as f:
        expect(f.read() == PDF, "the debug file does not hold the job's PDF")
    ids = cups.jobs(QUEUE)
    expect(len(ids) == 1, f"the queue got {len(ids)} jobs, the broken one must not print: {ids}")
    got = cups.output(ids[0])
    expect(got == RAW, f"the sink got {len(got)} bytes that differ from the {len(RAW)} sent")

    # A lone surrogate is valid JSON from the broker: the job prints, and its title keeps the rest around U+FFFD.
    lone = {"type": "print_job", "job_id": "e2e-lone-4", "title": "T \ud800 end", "content_type": "raw_base64",
            "content": base64.b64encode(b"LONE").decode(), "printer_name": QUEUE}
    link.send(json.dumps(lone, separators=(",", ":")))
    _, _, answer = link.wait_message("print_status", count=4)[3]
    statuses[answer["job_id"]] = (answer["status"], answer["message"])
    expect(statuses["e2e-lone-4"] == ("success", f"Job 'T \ufffd end' printed successfully on {QUEUE}"),
           f"status {answer}")
    ids = cups.jobs(QUEUE)
    expect(len(ids) == 2 and cups.output(ids[1]) == b"LONE", f"the lone-surrogate job did not print: {ids}")

    # The entries are on disk before the answers leave.
    state = read_state(desk)
    expect(state["settings"]["broker_client_id"] == CLIENT_ID and state["settings"]["socket_token"] == "",
           f"settings {state['settings']}")
    logs = [(e["order_number"], e["printer_name"], e["status"], e["message"]) for e in state["print_logs"]]
    site_origin = site.origin
    for entry in [("Cloud Connection", "Cloud Server", "success", f"Connected successfully to {site_origin}"),
                  ("Cloud Sync", "Cloud Server", "success",
                   f"Registering device with {len(reg['printers'])} printers."),
                  ("Order #1001", SIMULATED, "success", statuses["e2e-pdf-1"][1]),
                  ("Label <b>1002</b>", QUEUE, "success", statuses["e2e-raw-2"][1]),
                  ("Order 1003", QUEUE, "error", statuses["e2e-bad-3"][1]),
                  ("T \ufffd end", QUEUE, "success", statuses["e2e-lone-4"][1])]:
        expect(logs.count(entry) == 1, f"print log: {entry} not there once in {logs}")
    for e in state["print_logs"]:
        expect(e["order_id"] == 0 and re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", e["printed_at"]), f"entry {e}")

    # The broker drops the link: the program reconnects after its 5 s delay and registers again.
    link.drop()
    dropped = link.closed or wait_for("the link to end", lambda: link.closed, timeout=10)
    again = site.wait_link(2, timeout=30)
    waited = again.opened - dropped
    expect(4.5 <= waited < 15, f"reconnected after {waited:.2f} s")
    expect(again.query == link.query, f"reconnect address {again.target}")
    _, _, reg2 = again.wait_message("register")[0]
    expect(reg2["client_id"] == CLIENT_ID and QUEUE in [p["name"] for p in reg2["printers"]], f"register {reg2}")
    closed_entry = ("Cloud Connection", "Cloud Server", "error", "Connection closed: No specific reason given")
    wait_for("the close in the print log", lambda: closed_entry in log_rows(desk))
    expect(len(link.messages("print_status")) == 4, "a job was answered again after the reconnect")
    expect(app.poll() is None, f"the program ended with {app.returncode}")


def keyring_gone_case(desk):
    site, keyring = desk.site, desk.keyring
    app = start_keeping_debug_file(desk)

    link = site.wait_link()
    expect(link.query == {"client_id": [CLIENT_ID], "token": [TOKEN]}, f"socket address {link.target}")
    link.wait_message("register")
    # The first save handed the older file's token to the keyring, and the file let it go.
    wait_for("the token in the keyring", lambda: keyring.broker_token() == TOKEN)
    expect(TOKEN not in read_state_text(desk), "the token is still in the state file")

    keyring.stop_secrets()
    link.send({"type": "print_job", "job_id": "gone-1", "title": "Order 2001", "content_type": "pdf_base64",
               "content": base64.b64encode(PDF).decode(), "printer_name": SIMULATED})
    _, _, status = link.wait_message("print_status")[0]
    done = f"Job 'Order 2001' printed successfully on {SIMULATED}"
    expect((status["job_id"], status["status"], status["message"]) == ("gone-1", "success", done), f"status {status}")
    expect(("Order 2001", SIMULATED, "success", done) in log_rows(desk), f"the job is not on disk: {log_rows(desk)}")

    # The broker closes the link: the new one registers, its open sequence's entries all reach the file.
    link.drop()
    again = site.wait_link(2, timeout=30)
    expect(again.query == link.query, f"reconnect address {again.target}")
    _, _, reg = again.wait_message("register")[0]
    expect(reg["client_id"] == CLIENT_ID, f"register {reg}")
    closed = ("Cloud Connection", "Cloud Server", "error", "Connection closed: No specific reason given")
    wait_for("the close in the print log", lambda: closed in log_rows(desk))
    syncs = [r for r in log_rows(desk) if r[0] == "Cloud Sync"]
    expect(len(syncs) == 2, f"one registering entry per link expected: {syncs}")
    expect(not [r for r in log_rows(desk) if r[2] == "error" and r[3].startswith("Connection error: ")],
           f"an open sequence failed: {log_rows(desk)}")
    expect(TOKEN not in read_state_text(desk), "the token reached the state file")
    expect(app.poll() is None, f"the program ended with {app.returncode}")


def signal_case(desk):
    # A printer whose debug file is a FIFO: the simulated print opens it and waits there for a reader, so the
    # job is caught mid-print, its file in the job folder.
    held = "Simulated_Held"
    fifo = f"/Applications/web/app/orvanel/debug_prints/{held}_print.pdf"
    os.makedirs(os.path.dirname(fifo), exist_ok=True)
    if os.path.lexists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo, 0o600)
    desk.closing.append(lambda: os.path.lexists(fifo) and os.remove(fifo))
    folder = os.path.join(desk.dirs["tmp"], f"orvanel-{os.getuid()}")
    os.mkdir(folder, 0o700)
    left = os.path.join(folder, "tamsel_raw_job_killed-0_Simulated_Front.pdf")
    with open(left, "wb") as f:
        f.write(PDF)
    for n, sig in enumerate([signal.SIGTERM, signal.SIGINT, signal.SIGHUP]):
        app = desk.start(name=f"signal-{sig.name}")
        link = desk.site.wait_link(n + 1, timeout=60)
        link.wait_message("register")
        expect(not os.path.exists(left), "the job file of a killed run is still there after the start")
        job_id = f"sig-{n}"
        link.send({"type": "print_job", "job_id": job_id, "title": f"Order {n}", "content_type": "pdf_base64",
                   "content": base64.b64encode(PDF).decode(), "printer_name": held})
        job_file = os.path.join(folder, f"tamsel_raw_job_{job_id}_{held}.pdf")
        wait_for(f"{sig.name}: the job file", lambda: os.path.exists(job_file), timeout=60)
        app.send_signal(sig)
        code = app.wait(60)
        expect(code == 0, f"{sig.name}: the program ended with {code}")
        expect(not os.path.exists(job_file), f"{sig.name}: the job file was left behind")
        expect(os.listdir(folder) == [], f"{sig.name}: left in the job folder: {os.listdir(folder)}")
        state = read_state(desk)
        expect(state is not None and state["settings"]["broker_client_id"] == CLIENT_ID,
               f"{sig.name}: the state file is not whole: {read_state_text(desk)[:300]!r}")
        # The next start finds a job file of a killed run, and removes it.
        with open(left, "wb") as f:
            f.write(PDF)


def restore_debug_file(before):
    """Only what the case made goes: a debug file that was there before gets its old content back."""
    if before is None:
        if os.path.exists(DEBUG_FILE):
            os.remove(DEBUG_FILE)
    else:
        with open(DEBUG_FILE, "wb") as f:
            f.write(before)


def prepare(desk):
    desk.cups = Cups(os.path.abspath(sys.argv[2]), [QUEUE])
    desk.closing.append(desk.cups.close)
    desk.site = Site()
    desk.closing.append(desk.site.close)
    desk.env["CUPS_SERVER"] = desk.cups.server
    desk.env["ORVANEL_SERVICE_ORIGIN"] = desk.site.origin
    seed_state(desk, client_id=CLIENT_ID, selected=[SIMULATED, QUEUE])

def prepare_keyring(desk):
    prepare(desk)
    desk.keyring = Keyring(desk)
    desk.closing.append(desk.keyring.close)
    seed_state(desk, client_id=CLIENT_ID, selected=[SIMULATED], token=TOKEN)


if __name__ == "__main__":
    preparing = prepare_keyring if sys.argv[-1] == "keyring_gone" else prepare
    run_case({"link": link_case, "keyring_gone": keyring_gone_case, "signal": signal_case}, sys.argv,
             lambda exe: prepared_desktop(exe, preparing))
