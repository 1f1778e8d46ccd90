#!/usr/bin/env python3
"""A stand-in for the printing service's site over HTTPS on 127.0.0.1, for tests and local runs.

    signin_service.py --dir DIR [--cert FILE --key FILE] [--http]

Binds 127.0.0.1 on a free port, then writes the port to DIR/port; ends with the process that started it.
Every request is appended to DIR/requests.jsonl as one JSON object: method, target, path, headers
([name, value] in the order sent), body (UTF-8, invalid bytes replaced) and body_hex (the exact bytes).

How a path answers is read from DIR/answers.json at each request, so a test may change it between calls:

    {"/wp-json/tessaly-auth/v1/me": {"status": 200, "reason": "OK", "headers": [["Location", "/x"]],
                                      "body": "text" | "body_hex": "7b7d", "mode": "answer"}}

mode "answer" (the default) sends the status, the headers, Content-Length and the body; "hang" reads the
request and never answers; "close" closes the connection without a byte; "short" announces 100 bytes more
than it sends, then closes.

A path without an entry: the sign-in route checks DIR/accounts.json, {"USER": {"password": "...",
"client_id": "...", "socket_token": "...", "user_display_name": "...", "user_email": "..."}}, and answers
the LoginResponse or 401 with a message; any other path answers 404.
"""

import argparse
import http.server
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

SIGN_IN_PATH = "/wp-json/tessaly-auth/v1/me"
PHRASES = {200: "OK", 301: "Moved Permanently", 302: "Found", 401: "Unauthorized", 404: "Not Found"}


def read_json(path, default):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return default


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "signin-service"

    def log_message(self, *args):  # requests are recorded in requests.jsonl instead
        pass

    def handle_one(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        path = urllib.parse.urlsplit(self.path).path
        record = {
            "method": self.command,
            "target": self.path,
            "path": path,
            "headers": [[k, v] for k, v in self.headers.raw_items()],
            "body": body.decode("utf-8", "replace"),
            "body_hex": body.hex(),
        }
        with self.server.lock:
            with open(os.path.join(self.server.dir, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")
        answers = read_json(os.path.join(self.server.dir, "answers.json"), {})
        reply = answers.get(path)
        if reply is None:
            reply = self.built_in(path, body)
        self.send_reply(reply)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_one

    def built_in(self, path, body):
        if path != SIGN_IN_PATH or self.command != "POST":
            return {"status": 404, "body": json.dumps({"code": "rest_no_route", "message": "No route was found."})}
        accounts = read_json(os.path.join(self.server.dir, "accounts.json"), {})
        try:
            sent = json.loads(body)
            account = accounts.get(sent["username"])
            good = account is not None and account.get("password") == sent["password"]
        except (ValueError, KeyError, TypeError, AttributeError):
            good = False
        if not good:
            return {"status": 401, "body": json.dumps({"code": "invalid_credentials",
                                                       "message": "Invalid username or password."})}
        answer = {"success": True}
        for key in ("client_id", "socket_token", "user_display_name", "user_email"):
            answer[key] = account.get(key, "")
        return {"status": 200, "headers": [["Content-Type", "application/json; charset=UTF-8"]],
                "body": json.dumps(answer)}

    def send_reply(self, reply):
        mode = reply.get("mode", "answer")
        self.close_connection = True
        if mode == "close":
            return
        if mode == "hang":
            # Hold the connection until the client gives up.
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
            return
        if "body_hex" in reply:
            body = bytes.fromhex(reply["body_hex"])
        else:
            body = reply.get("body", "").encode("utf-8")
        status = int(reply.get("status", 200))
        reason = reply.get("reason", PHRASES.get(status, "Answer"))
        announced = len(body) + (100 if mode == "short" else 0)
        head = f"HTTP/1.1 {status} {reason}\r\n"
        for name, value in reply.get("headers", []):
            head += f"{name}: {value}\r\n"
        head += f"Content-Length: {announced}\r\nConnection: close\r\n\r\n"
        try:
            self.wfile.write(head.encode("latin-1") + body)
            self.wfile.flush()
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None

    def server_bind(self):
        # HTTPServer's own looks the host name up, which can wait long on a machine without DNS.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def get_request(self):
        sock, address = self.socket.accept()
        if self.tls is not None:
            # The handshake happens on the connection's own thread, so a silent client holds up no other.
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        # A client that refuses the certificate or hangs up is part of what the tests do.
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def exit_with_parent():
    # A test that is killed cannot stop us by our process id; go when the process that started us goes.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--http", action="store_true", help="plain HTTP instead of HTTPS")
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.dir = args.dir
    server.lock = threading.Lock()
    if not args.http:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert or os.path.join(args.dir, "cert.pem"),
                                args.key or os.path.join(args.dir, "key.pem"))
        server.tls = context
    port = server.server_address[1]
    tmp = os.path.join(args.dir, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, os.path.join(args.dir, "port"))
    print(f"{'http' if args.http else 'https'}://127.0.0.1:{port}", flush=True)
    threading.Thread(target=exit_with_parent, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
