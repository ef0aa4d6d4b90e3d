#!/usr/bin/python3
"""Stand-in cloud for the cloud-link tests: a separate process on loopback.

Listeners (all on 127.0.0.1, ephemeral ports, written to DIR/ports.json):
  https      REST API over TLS with the given certificate
  http       the same REST handler in clear (a redirect target that must
             never be reached)
  https_bad  REST API with a certificate the node does not trust
  wss        WebSocket endpoint "/generic" over TLS
  ws         the same in clear
  wss_bad    WebSocket over TLS with the untrusted certificate

Every request and WebSocket event is appended to DIR/records.jsonl as one
JSON object a line ("event": rest | ws_open | ws_message | ws_ping |
ws_pong | ws_close). REST records carry the path, the raw query, the
Base64-decoded "zarvo" resource path, the headers in order and the body.

Control: one JSON object a line on the unix socket DIR/control.sock, one
JSON reply a line:
  {"cmd": "ping"}
  {"cmd": "rest", "match": PREFIX, "responses": [RESPONSE, ...]}
      answers requests whose decoded resource path starts with PREFIX with
      the responses in turn (the last one repeats). RESPONSE: {"status": N,
      "body": TEXT, "chunks": [TEXT, ...] (body sent in pieces 50 ms apart),
      "headers": {NAME: VALUE}}
  {"cmd": "file", "path": PATH, "hex": HEX, "status": N, "length": N}
      serves the bytes to a GET of PATH (no "zarvo"), with the status (200)
      and the declared Content-Length ("length", default the real one: a
      larger one makes a truncated transfer, the connection closes)
  {"cmd": "send", "hex": HEX}            binary message on the newest connection
  {"cmd": "send_ping", "data": TEXT}     ping on the newest connection
  {"cmd": "answer_pings", "on": BOOL, "count": N}
                                         stop or resume answering pings; with a
                                         count, answer that many more, then stop
  {"cmd": "close", "code": N, "reason": TEXT}   close the newest connection
  {"cmd": "connections"}                 number of open connections

Defaults: registration answers 200 {"token": {"token": TOKEN}}, the bind
query 200 {"binded": true, "sn": SN, "username": USER}, the file
information 200 with empty fields, the upload form 200 with a form for the
sink "/oss" on the https listener, which answers 204 (script "/oss" for
others) and records the form parts of a multipart post in order ("parts":
name, filename, size, md5, and the text of parts without a file name);
anything else 404.
Python standard library and python3-websockets only.
"""

import argparse
import asyncio
import base64
import hashlib
import json
import os
import signal
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import websockets
from websockets.frames import OP_PING, OP_PONG
from websockets.legacy.server import WebSocketServerProtocol

REGISTER_PATH = "v1/quillmoss-service/loginidentity/authenticate/username"
BIND_PATH = "v1/quillmoss-service/devices/"
FILE_INFO_PATH = "v1/quillmoss-service/project-file/device/"
UPLOAD_FORM_PATH = "v1/quillmoss-service/project-file/file-post-data"


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.records = open(os.path.join(args.dir, "records.jsonl"), "a", encoding="utf-8")
        self.scripts = []  # [prefix, [responses], next index]
        self.answer_pings = True
        self.pings_left = None  # pings still answered before answering stops; None: no limit
        self.connections = []
        self.ports = {}
        self.files = {}  # path -> {"data": bytes, "status": N, "length": N}

    def record(self, event, **fields):
        fields["event"] = event
        fields["t"] = time.monotonic()
        with self.lock:
            self.records.write(json.dumps(fields) + "\n")
            self.records.flush()

    def scripted(self, resource):
        with self.lock:
            for script in reversed(self.scripts):
                prefix, responses, index = script
                if resource.startswith(prefix) and responses:
                    script[2] = min(index + 1, len(responses) - 1)
                    return responses[index]
        return None

    def default_response(self, method, resource):
        a = self.args
        if resource == REGISTER_PATH and method == "POST":
            return {"status": 200, "body": json.dumps({"token": {"token": a.token}})}
        if resource.startswith(BIND_PATH) and method == "GET":
            sn = resource[len(BIND_PATH):]
            return {"status": 200, "body": json.dumps({"binded": True, "sn": sn, "username": a.username})}
        if resource.startswith(FILE_INFO_PATH):
            return {"status": 200, "body": json.dumps({"md5": "", "name": "", "url": ""})}
        if resource.startswith(UPLOAD_FORM_PATH):
            form = {"accessid": "id", "host": "https://127.0.0.1:%d/oss" % self.ports.get("https", 0),
                    "policy": "p", "signature": "s", "expire": "0", "dir": "d/", "key": "d/file"}
            return {"status": 200, "body": json.dumps(form)}
        return {"status": 404, "body": json.dumps({"code": 404})}


def multipart_parts(content_type, body):
    """The parts of a multipart/form-data body, in order."""
    boundary = None
    for item in content_type.split(";"):
        item = item.strip()
        if item.startswith("boundary="):
            boundary = item[len("boundary="):].strip('"')
    if not boundary:
        return None
    parts = []
    delimiter = b"--" + boundary.encode("latin-1")
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, data = chunk.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        name = filename = None
        for line in head.decode("utf-8", "replace").split("\r\n"):
            if line.lower().startswith("content-disposition:"):
                for field in line.split(";")[1:]:
                    key, _, value = field.strip().partition("=")
                    if key == "name":
                        name = value.strip('"')
                    elif key == "filename":
                        filename = value.strip('"')
        part = {"name": name, "filename": filename, "size": len(data),
                "md5": hashlib.md5(data).hexdigest()}
        if filename is None:
            part["value"] = data.decode("utf-8", "replace")
        parts.append(part)
    return parts


def make_rest_handler(state, listener):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            path, _, query = self.path.partition("?")
            zarvo = ""
            resource = ""
            for part in query.split("&"):
                if part.startswith("zarvo="):
                    zarvo = part[len("zarvo="):]
                    try:
                        resource = base64.b64decode(zarvo, validate=True).decode("utf-8", "replace")
                    except (ValueError, UnicodeDecodeError):
                        resource = "<bad base64>"
            content_type = self.headers.get("Content-Type") or ""
            parts = multipart_parts(content_type, body) if content_type.startswith("multipart/") else None
            state.record("rest", listener=listener, method=self.command, path=path, query=query,
                         zarvo=resource, headers=[[k, v] for k, v in self.headers.items()],
                         body="" if parts is not None else body.decode("utf-8", "replace"), parts=parts)
            served = state.files.get(path) if not zarvo and self.command == "GET" else None
            if served is not None:
                self.serve_file(served)
            elif path == "/oss":
                response = state.scripted("/oss") or {"status": 204, "body": ""}
                self.answer(response)
            else:
                response = state.scripted(resource) or state.default_response(self.command, resource)
                self.answer(response)

        def serve_file(self, served):
            data = served["data"]
            self.send_response(served.get("status", 200))
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(served.get("length", len(data))))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            if served.get("length", len(data)) != len(data):
                self.close_connection = True

        def answer(self, response):
            chunks = response.get("chunks")
            if chunks is None:
                chunks = [response.get("body", "")]
            data = [c.encode("utf-8") for c in chunks]
            self.send_response(response.get("status", 200))
            for name, value in response.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(sum(len(d) for d in data)))
            self.end_headers()
            for i, piece in enumerate(data):
                if i > 0:
                    time.sleep(0.05)
                self.wfile.write(piece)
                self.wfile.flush()

        do_GET = handle_any
        do_POST = handle_any
        do_PUT = handle_any
        do_DELETE = handle_any

    return Handler


def start_rest(state, listener, context):
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_rest_handler(state, listener))
    server.daemon_threads = True
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def make_protocol(state, listener):
    class SimProtocol(WebSocketServerProtocol):
        async def read_frame(self, max_size):
            frame = await super().read_frame(max_size)
            if frame.opcode == OP_PING:
                state.record("ws_ping", listener=listener, data=frame.data.decode("utf-8", "replace"))
            elif frame.opcode == OP_PONG:
                state.record("ws_pong", listener=listener, data=frame.data.decode("utf-8", "replace"))
            return frame

        async def pong(self, data=b""):
            with state.lock:
                answer = state.answer_pings and state.pings_left != 0
                if answer and state.pings_left is not None:
                    state.pings_left -= 1
            if answer:
                await super().pong(data)

    return SimProtocol


def make_ws_handler(state, listener):
    async def handler(ws):
        raw_path, _, query = ws.path.partition("?")
        keys = [list(part.partition("=")[::2]) for part in query.split("&") if part]
        state.record("ws_open", listener=listener, path=raw_path, query=query, keys=keys)
        state.connections.append(ws)
        try:
            async for message in ws:
                if isinstance(message, bytes):
                    state.record("ws_message", listener=listener, binary=True, hex=message.hex())
                else:
                    state.record("ws_message", listener=listener, binary=False, text=message)
        except websockets.ConnectionClosed:
            pass
        finally:
            if ws in state.connections:
                state.connections.remove(ws)
            rcvd = ws.close_rcvd
            state.record("ws_close", listener=listener, code=rcvd.code if rcvd else None,
                         reason=rcvd.reason if rcvd else None)

    return handler


async def control(state, reader, writer):
    try:
        line = await reader.readline()
        request = json.loads(line.decode("utf-8"))
        reply = await run_command(state, request)
    except Exception as e:  # a bad command never stops the stand-in
        reply = {"ok": False, "error": str(e)}
    writer.write((json.dumps(reply) + "\n").encode("utf-8"))
    await writer.drain()
    writer.close()


async def run_command(state, request):
    cmd = request.get("cmd")
    newest = state.connections[-1] if state.connections else None
    if cmd == "ping":
        return {"ok": True}
    if cmd == "rest":
        with state.lock:
            state.scripts.append([request["match"], request["responses"], 0])
        return {"ok": True}
    if cmd == "file":
        served = {"data": bytes.fromhex(request.get("hex", "")), "status": request.get("status", 200)}
        if "length" in request:
            served["length"] = request["length"]
        with state.lock:
            state.files[request["path"]] = served
        return {"ok": True}
    if cmd == "answer_pings":
        with state.lock:
            state.answer_pings = bool(request.get("on"))
            count = request.get("count")
            state.pings_left = int(count) if count is not None else None
        return {"ok": True}
    if cmd == "connections":
        return {"ok": True, "count": len(state.connections)}
    if newest is None:
        return {"ok": False, "error": "no connection"}
    if cmd == "send":
        await newest.send(bytes.fromhex(request["hex"]))
        return {"ok": True}
    if cmd == "send_ping":
        await newest.ping(request.get("data", "").encode("utf-8"))
        return {"ok": True}
    if cmd == "close":
        await newest.close(request.get("code", 1000), request.get("reason", ""))
        return {"ok": True}
    return {"ok": False, "error": "unknown command"}


async def main_async(args):
    state = State(args)
    good = tls_context(args.cert, args.key)
    bad = tls_context(args.bad_cert, args.bad_key)
    ports = state.ports
    ports["https"] = start_rest(state, "https", good)
    ports["http"] = start_rest(state, "http", None)
    ports["https_bad"] = start_rest(state, "https_bad", bad)
    servers = []
    for listener, context in (("wss", good), ("ws", None), ("wss_bad", bad)):
        server = await websockets.serve(make_ws_handler(state, listener), "127.0.0.1", 0, ssl=context,
                                        create_protocol=make_protocol(state, listener), ping_interval=None,
                                        max_size=None)
        servers.append(server)
        ports[listener] = server.sockets[0].getsockname()[1]
    sock_path = os.path.join(args.dir, "control.sock")
    if os.path.exists(sock_path):
        os.unlink(sock_path)
    await asyncio.start_unix_server(lambda r, w: control(state, r, w), path=sock_path, limit=16 * 1024 * 1024)
    tmp = os.path.join(args.dir, "ports.json.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(ports, f)
    os.replace(tmp, os.path.join(args.dir, "ports.json"))

    stop = asyncio.get_running_loop().create_future()
    for signum in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(signum, lambda: stop.done() or stop.set_result(None))
    await stop


def main():
    parser = argparse.ArgumentParser(description="stand-in cloud for the cloud-link tests")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--bad-cert", required=True)
    parser.add_argument("--bad-key", required=True)
    parser.add_argument("--token", default="sim-token")
    parser.add_argument("--username", default="sim-user")
    args = parser.parse_args()
    asyncio.run(main_async(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
