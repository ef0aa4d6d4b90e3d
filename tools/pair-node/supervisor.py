#!/usr/bin/python3
"""Process supervision of one test node, as the board's keeps the service up.

  supervisor.py --starts FILE --pid FILE [--out FILE] -- PROGRAM [ARG...]

Starts the program and starts it again 200 ms after it has ended, whatever
the way it ended (the service ends itself with SIGKILL after taking over its
peer's configuration). Every start appends one line "<n> <pid>" to the starts
file; the pid file holds the running program's pid. SIGTERM or SIGINT ends
the program (by its pid) and then the supervisor.
"""
import argparse
import ctypes
import os
import signal
import subprocess
import sys
import time

RESTART_PAUSE_S = 0.2
PR_SET_PDEATHSIG = 1


def die_with_supervisor():
    """In the child before its exec: it is killed when the supervisor ends."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--starts", required=True)
    parser.add_argument("--pid", required=True)
    parser.add_argument("--out", default=None)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program given")

    state = {"child": None, "stop": False}

    def on_stop(signum, frame):
        state["stop"] = True
        child = state["child"]
        if child is not None and child.poll() is None:
            os.kill(child.pid, signal.SIGTERM)

    signal.signal(signal.SIGTERM, on_stop)
    signal.signal(signal.SIGINT, on_stop)

    out = open(args.out, "ab") if args.out else subprocess.DEVNULL
    count = 0
    while not state["stop"]:
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                 preexec_fn=die_with_supervisor)
        state["child"] = child
        count += 1
        with open(args.pid + ".tmp", "w") as f:
            f.write(f"{child.pid}\n")
        os.replace(args.pid + ".tmp", args.pid)
        with open(args.starts, "a") as f:
            f.write(f"{count} {child.pid}\n")
        while True:
            try:
                child.wait()
                break
            except InterruptedError:
                continue
        if state["stop"]:
            break
        time.sleep(RESTART_PAUSE_S)
    child = state["child"]
    if child is not None and child.poll() is None:
        try:
            child.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.kill(child.pid, signal.SIGKILL)
            child.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
