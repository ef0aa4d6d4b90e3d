#!/usr/bin/python3
"""HTTP peer of the rules' wire test.

  http_sink.py PORT_FILE LOG_FILE     answer every request with 200 and
                                       append "METHOD PATH HOST BODY" to LOG_FILE
  http_sink.py PORT_FILE --silent     accept connections and never answer

The port it listens on (127.0.0.1, chosen by the system) goes to PORT_FILE.
"""
import http.server
import os
import socket
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def _answer(self):
        size = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(size).decode("utf-8", "replace") if size else ""
        with open(sys.argv[2], "a") as out:
            out.write("%s %s %s %s\n" % (self.command, self.path, self.headers.get("Host"), body))
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    do_GET = do_POST = do_PUT = do_DELETE = _answer

    def log_message(self, *args):
        pass


def publish(port):
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as out:
        out.write(str(port))
    os.rename(tmp, sys.argv[1])


if len(sys.argv) > 2 and sys.argv[2] == "--silent":
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)
    publish(sock.getsockname()[1])
    held = []
    while True:
        conn, _ = sock.accept()
        held.append(conn)
else:
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    publish(server.server_address[1])
    server.serve_forever()
