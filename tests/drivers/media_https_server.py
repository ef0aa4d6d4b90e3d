#!/usr/bin/env python3
"""HTTPS stand-in for a media player: records every request as one JSON line
and answers as the file MODE says (read per request)."""
import http.server
import json
import os
import ssl
import sys
import time

port, cert, key, log_path, mode_path, ready_path = sys.argv[1:7]


def mode():
    try:
        with open(mode_path) as f:
            return f.read().strip()
    except OSError:
        return "code0"


ANSWERS = {
    "code0": (200, "application/json", b'{"code":0,"msg":"ok"}'),
    "code3": (200, "application/json", b'{"code":3}'),
    "code65536": (200, "application/json", b'{"code":65536}'),
    "nocode": (200, "application/json", b'{"result":"done"}'),
    "notjson": (200, "text/plain", b"done"),
    "html500": (500, "text/html", b"<html><body>Internal error</body></html>"),
    "big": (200, "text/plain", b"x" * 12000),
    "redirect": (302, "text/plain", b""),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        with open(log_path, "a") as f:
            f.write(json.dumps({"method": self.command, "path": self.path, "body": body,
                                "headers": {k: v for k, v in self.headers.items()}}) + "\n")
        m = mode()
        if m == "silent":
            time.sleep(3)
            return
        status, ctype, data = ANSWERS.get(m, ANSWERS["code0"])
        self.send_response(status)
        if m == "redirect":
            self.send_header("Location", "https://127.0.0.1:1/elsewhere")
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_PUT = do_POST = do_GET = handle_any

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    address_family = __import__("socket").AF_INET6
    daemon_threads = True

    def server_bind(self):
        import socket
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv = Server(("::", int(port)), Handler)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
with open(ready_path + ".tmp", "w") as f:
    f.write("ready")
os.rename(ready_path + ".tmp", ready_path)
srv.serve_forever()
