#!/usr/bin/python3
"""WebSocket client of the tests (python3-websockets).

  ws_client.py echo URL [--token T]            send "hello" and a ping "abc"
  ws_client.py status URL [--token T]          HTTP status of the upgrade
  ws_client.py flood URL --token T --count N   open N connections, report the last
  ws_client.py listen --seconds S --ready FILE [--token T] URL...
                                               collect binary messages per connection
  ws_client.py record URL --out FILE           write "open" once connected, then one line
                                               of hex per message; retries for 10 s
  ws_client.py burst URL --token T --count N --ready FILE --seconds S
                                               send "burst-0" ... "burst-N-1", wait for
                                               every reply, write FILE, stay connected S s
  ws_client.py pushes URL [--token T] [--count N] [--seconds S] [--ready FILE]
                     [--code C]... [--skip C]...
                                               print one line per report push: its code
                                               (0x and 8 hex digits), a blank and its JSON
                                               text; ends after N pushes or S seconds
                                               (0: neither, until interrupted); FILE is
                                               written once connected, and a note on
                                               standard error; --code prints only the
                                               pushes of the codes given, --skip leaves
                                               those out (C: 0x000f0604 or 0xf0604)

Every other mode prints one JSON object on standard output.
"""
import argparse
import asyncio
import json
import os
import struct
import sys
import time

import websockets
from websockets.frames import Opcode
from websockets.legacy.client import WebSocketClientProtocol


class PongRecorder(WebSocketClientProtocol):
    """Keeps the payload of every pong frame, matched to a ping or not."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.pongs = []

    async def read_frame(self, max_size):
        frame = await super().read_frame(max_size)
        if frame.opcode == Opcode.PONG:
            self.pongs.append(frame.data.decode("latin-1"))
        return frame


def headers(token):
    return [("Authorization", "Bearer " + token)] if token else None


def connect(url, token, **kwargs):
    return websockets.connect(url, extra_headers=headers(token), ping_interval=None,
                              open_timeout=10, close_timeout=2, max_size=None, **kwargs)


async def echo(args):
    async with connect(args.url, args.token, create_protocol=PongRecorder) as ws:
        await ws.send("hello")
        reply = await asyncio.wait_for(ws.recv(), 5)
        await ws.ping(b"abc")
        for _ in range(50):
            if ws.pongs:
                break
            await asyncio.sleep(0.05)
        return {"reply": reply, "pongs": ws.pongs}


async def status(args):
    try:
        async with connect(args.url, args.token):
            return {"status": 101}
    except websockets.exceptions.InvalidStatusCode as exc:
        return {"status": exc.status_code}


async def flood(args):
    conns = []
    for _ in range(args.count - 1):
        conns.append(await connect(args.url, args.token))
    last = await connect(args.url, args.token)
    try:
        await asyncio.wait_for(last.wait_closed(), 5)
    except asyncio.TimeoutError:
        pass
    result = {"open_before": sum(1 for c in conns if c.open),
              "last_code": last.close_code, "last_reason": last.close_reason}
    # One of the fifty leaves; once the server has purged it (on its own
    # time), a new connection is served: tried again for up to 10 s.
    await conns[0].close()
    end = time.monotonic() + 10
    while True:
        again = await connect(args.url, args.token)
        try:
            # The server may close a refused connection before the send.
            await again.send("x")
            result["again_reply"] = await asyncio.wait_for(again.recv(), 5)
        except Exception as exc:  # closed by the server: no reply
            result["again_reply"] = "closed: %r" % (exc,)
        await again.close()
        refused = isinstance(result["again_reply"], str) and result["again_reply"].startswith("closed: ")
        if not refused or time.monotonic() > end:
            break
        await asyncio.sleep(0.1)
    for c in conns[1:]:
        await c.close()
    return result


async def listen(args):
    conns = [await connect(url, args.token) for url in args.urls]
    with open(args.ready, "w") as ready:
        ready.write("ready\n")
    frames = [[] for _ in conns]

    async def collect(index, ws):
        try:
            while True:
                msg = await ws.recv()
                frames[index].append(msg.hex() if isinstance(msg, bytes) else "text:" + msg)
        except websockets.exceptions.ConnectionClosed:
            pass

    tasks = [asyncio.ensure_future(collect(i, ws)) for i, ws in enumerate(conns)]
    await asyncio.sleep(args.seconds)
    for ws in conns:
        await ws.close()
    await asyncio.gather(*tasks, return_exceptions=True)
    return {"frames": frames}


async def record(args):
    for _ in range(100):
        try:
            async with websockets.connect(args.url, max_size=None, open_timeout=2) as ws:
                with open(args.out, "a", encoding="ascii") as out:
                    out.write("open\n")
                    out.flush()
                    async for msg in ws:
                        if isinstance(msg, str):
                            msg = msg.encode()
                        out.write(msg.hex() + "\n")
                        out.flush()
            return {"recorded": True}
        except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException):
            await asyncio.sleep(0.1)
    return {"recorded": False}


async def burst(args):
    ws = await connect(args.url, args.token)
    for n in range(args.count):
        await ws.send("burst-%d" % n)
    replies = [await asyncio.wait_for(ws.recv(), 5) for _ in range(args.count)]
    with open(args.ready, "w") as ready:
        ready.write("%d\n" % len(replies))
    # Kept open: the records of the burst stay the last the server takes.
    try:
        await asyncio.wait_for(ws.wait_closed(), args.seconds)
    except asyncio.TimeoutError:
        pass
    return {"replies": len(replies)}


# A push frame: 22-byte header, 10-byte body, then request heads (command code
# u32, error i16, data length u16, little-endian) each followed by its data:
# the source extension (0x00102101) first, the report itself after it.
FRAME_HEAD_LEN = 22 + 10
REQUEST_HEAD = struct.Struct("<IhH")
SOURCE_EXT_CODE = 0x00102101


def push_reports(frame):
    """(code, data bytes) of each report in a push frame, source extension left out."""
    out = []
    at = FRAME_HEAD_LEN
    while at + REQUEST_HEAD.size <= len(frame):
        code, _err, length = REQUEST_HEAD.unpack_from(frame, at)
        at += REQUEST_HEAD.size
        data = frame[at:at + length]
        at += length
        if code != SOURCE_EXT_CODE:
            out.append((code, data))
    return out


async def pushes(args):
    count = 0
    loop = asyncio.get_event_loop()
    end = loop.time() + args.seconds if args.seconds > 0 else None
    only = {int(c, 16) for c in args.code}
    skip = {int(c, 16) for c in args.skip}
    async with connect(args.url, args.token) as ws:
        with open(args.ready, "w") as ready:
            ready.write("ready\n")
        sys.stderr.write("connected to %s; one line per push: its code and its JSON\n" % args.url.split("?")[0])
        sys.stderr.flush()
        while args.count <= 0 or count < args.count:
            left = None if end is None else end - loop.time()
            if left is not None and left <= 0:
                break
            try:
                msg = await asyncio.wait_for(ws.recv(), left)
            except (asyncio.TimeoutError, websockets.exceptions.ConnectionClosed):
                break
            if isinstance(msg, str):
                continue
            for code, data in push_reports(msg):
                if (only and code not in only) or code in skip:
                    continue
                sys.stdout.write("0x%08x %s\n" % (code, data.decode("utf-8", "replace")))
                count += 1
            sys.stdout.flush()
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["echo", "status", "flood", "listen", "record", "burst",
                                         "pushes"])
    parser.add_argument("urls", nargs="+")
    parser.add_argument("--token", default="")
    parser.add_argument("--count", type=int, default=None)
    parser.add_argument("--seconds", type=float, default=None)
    parser.add_argument("--ready", default=os.devnull)
    parser.add_argument("--out", default=os.devnull)
    parser.add_argument("--code", action="append", default=[])
    parser.add_argument("--skip", action="append", default=[])
    args = parser.parse_args()
    args.url = args.urls[0]
    if args.count is None:
        args.count = 0 if args.mode == "pushes" else 51
    if args.seconds is None:
        args.seconds = 0.0 if args.mode == "pushes" else 2.0
    mode = {"echo": echo, "status": status, "flood": flood, "listen": listen,
            "record": record, "burst": burst, "pushes": pushes}[args.mode]
    try:
        result = asyncio.get_event_loop().run_until_complete(mode(args))
    except KeyboardInterrupt:
        return
    if result is None:
        return
    json.dump(result, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
