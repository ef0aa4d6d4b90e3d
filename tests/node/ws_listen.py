#!/usr/bin/python3
# WebSocket listener of the node tests: connects to the report server, writes
# "open" once connected, then one line of hex per binary message received.
# Usage: ws_listen.py URL OUTPUT_FILE. Retries the connection for 10 s.
import asyncio
import sys

import websockets


async def main(url, out_path):
    for _ in range(100):
        try:
            async with websockets.connect(url, max_size=None, open_timeout=2) as ws:
                with open(out_path, "a", encoding="ascii") as out:
                    out.write("open\n")
                    out.flush()
                    async for msg in ws:
                        if isinstance(msg, str):
                            msg = msg.encode()
                        out.write(msg.hex() + "\n")
                        out.flush()
            return 0
        except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException):
            await asyncio.sleep(0.1)
    return 1


sys.exit(asyncio.run(main(sys.argv[1], sys.argv[2])))
