#!/usr/bin/python3
"""Stand-in for the board's web front end on port 8080, as far as a paired
node uses it: GET /olvan/v1/node/sync_file_get answers 200 with the archive
the node packed for its peer (<root>/userdata/iot/file/conf.iot), 404 when
there is none.

  front_end.py --root DIR --bind ADDR [--port N] [--log FILE]
               [--status N] [--delay S] [--file PATH]

--status and --delay script a failing front end (another status, a slow
answer); --file serves that file instead of the node's archive. GET /slow
answers 200 with an empty body after --slow seconds (0.5 by default): the
HTTP item of a network send that takes its time. Every request is logged as
one line "<method> <path> <status>".
"""
import argparse
import http.server
import os
import sys
import time

SYNC_PATH = "/olvan/v1/node/sync_file_get"
SLOW_PATH = "/slow"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--bind", required=True)
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--log", default=None)
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--file", default=None)
    parser.add_argument("--slow", type=float, default=0.5)
    args = parser.parse_args()
    archive = args.file or os.path.join(args.root, "userdata/iot/file/conf.iot")

    def log(line):
        if args.log:
            with open(args.log, "a") as f:
                f.write(line + "\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def answer(self, status, body):
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            log(f"{self.command} {self.path} {status}")

        def do_GET(self):
            if self.path == SLOW_PATH:
                time.sleep(args.slow)
                self.answer(200, b"")
                return
            if args.delay > 0:
                time.sleep(args.delay)
            if self.path != SYNC_PATH:
                self.answer(404, b"")
                return
            if args.status:
                self.answer(args.status, b"")
                return
            try:
                with open(archive, "rb") as f:
                    body = f.read()
            except OSError:
                self.answer(404, b"")
                return
            self.answer(200, body)

        def log_message(self, fmt, *fmt_args):
            pass

    server = http.server.ThreadingHTTPServer((args.bind, args.port), Handler)
    log("ready")
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
