"""Shared pieces of the management-protocol tests: a scratch board tree, a
free port offset, and the test host (mgmt_host) as a child process."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.environ["CC_SOURCE_DIR"]
HOST_BIN = os.environ["MGMT_HOST_BIN"]

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "common"))
from port_hold import pick_offset  # noqa: E402  (an offset held for this test)


def make_board_root():
    root = tempfile.mkdtemp(prefix="cc-mgmt-")
    subprocess.check_call([os.path.join(SOURCE_DIR, "scripts", "make-board-root.sh"), root])
    return root


def set_var(root, key, value=None):
    """Sets (or with no value removes) a system variable through the stand-in tool."""
    args = [os.path.join(root, "usr", "bin", "corvane"), "set", key]
    if value is not None:
        args.append(value)
    subprocess.check_call(args, stdout=subprocess.DEVNULL)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def log_text(root):
    return read_text(os.path.join(root, "userdata", "log", "centrald.log"))


def wait_until(pred, timeout):
    end = time.monotonic() + timeout
    while True:
        value = pred()
        if value or time.monotonic() >= end:
            return value
        time.sleep(0.05)


class Host:
    """mgmt_host in its own process group, in a board tree, at a port offset."""

    def __init__(self, args, root, offset, wrap=None, node=None):
        env = dict(os.environ, BOARD_ROOT=root, BOARD_PORT_OFFSET=str(offset))
        cmd = [HOST_BIN] + list(args)
        if node is not None:
            cmd += ["--node", node]
        if wrap:
            cmd = list(wrap) + cmd
        self.out_path = os.path.join(root, "host.out")
        self.out = open(self.out_path, "ab")
        self.proc = subprocess.Popen(cmd, env=env, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        if not wait_until(lambda: "ready" in read_text(self.out_path) or self.proc.poll() is not None, 30) \
                or self.proc.poll() is not None:
            raise RuntimeError("host did not start: " + read_text(self.out_path))

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.out.close()
