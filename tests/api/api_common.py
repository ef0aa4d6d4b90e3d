"""The running service for the API tests: a scratch board tree, the simulated
device-SDK service with the scripted devices of ./run.sh, centrald at a free
port offset, the API over HTTP and the report pushes through the project's
push reader. Every process started here is ended by its own pid."""
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE = os.environ.get("CC_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
OPENAPI = os.path.join(SOURCE, "docs", "openapi.yaml")
SCENARIO = os.path.join(SOURCE, "tools", "sdk-sim", "run.scenario")
WS_CLIENT = os.path.join(SOURCE, "tests", "common", "ws_client.py")
API_BASE = "/olvan/v1"
PORT_HTTP, PORT_WS, PORT_SNMP = 18102, 18103, 161
LOGIN = {"username": "admin", "password": "T2xtZWd4"}

sys.path.insert(0, os.path.join(SOURCE, "tests", "common"))
from port_hold import pick_offset  # noqa: E402
from sim_control import sim_control  # noqa: E402


def wait_until(pred, seconds, step=0.05):
    end = time.monotonic() + seconds
    while True:
        if pred():
            return True
        if time.monotonic() > end:
            return False
        time.sleep(step)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def port_offset():
    """An offset for every port centrald opens (api_probe lists them), held for this test."""
    out = subprocess.run([os.environ["API_PROBE_BIN"], "ports"], capture_output=True, text=True, check=True)
    kinds = {"tcp": socket.SOCK_STREAM, "udp": socket.SOCK_DGRAM}
    return pick_offset([(kinds[kind], int(base)) for base, kind in (line.split() for line in out.stdout.splitlines())])


class Service:
    """sdk-sim and centrald as ./run.sh starts them, at a port offset."""

    def __init__(self, factory=False):
        """factory: the tree ./run.sh lays (the board's log rules and factory files)."""
        self.root = tempfile.mkdtemp(prefix="cc-api-")
        subprocess.run([os.path.join(SOURCE, "scripts", "make-board-root.sh"), self.root] +
                       (["--factory"] if factory else []), check=True, stdout=subprocess.DEVNULL)
        self.offset = port_offset()
        self.procs = []
        self.control = os.path.join(self.root, "tmp", "sim.ctl")
        self.log = os.path.join(self.root, "userdata", "log", "centrald.log")
        self.token = ""

    def env(self):
        return dict(os.environ, BOARD_ROOT=self.root, BOARD_PORT_OFFSET=str(self.offset))

    def spawn(self, args, out_name, env=None):
        out = open(os.path.join(self.root, "tmp", out_name), "ab")
        proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                env=env or self.env(), start_new_session=True)
        out.close()
        self.procs.append(proc)
        return proc

    def start(self):
        os.makedirs(os.path.join(self.root, "tmp"), exist_ok=True)
        self.spawn([os.environ["SDK_SIM_BIN"], "--builtin-board", "--scenario", SCENARIO, "--control", self.control,
                    "--record", os.path.join(self.root, "tmp", "sim.jsonl")], "sim.out")

        def sim_ready():
            try:
                return sim_control(self.control, "ping") == "ok"
            except OSError:
                return False
        if not wait_until(sim_ready, 30):
            raise RuntimeError("simulator did not come up: " + read_text(os.path.join(self.root, "tmp", "sim.out")))
        self.spawn([os.environ["CENTRALD_BIN"]], "centrald.out")
        if not wait_until(lambda: "start-up done" in read_text(self.log), 60):
            raise RuntimeError("centrald did not start: " + read_text(self.log)[-4000:])
        status, text = self.request("POST", "/system/auth/login", json.dumps(LOGIN), token=None)
        self.token = json.loads(text)["data"]["token"]

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(20)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        self.procs = []

    def port(self, base):
        return base + self.offset

    def exchange(self, method, path, body=None, query="", token="", timeout=30, headers=None):
        """One API request below /olvan/v1; (HTTP status, answer headers by lower-case name, answer bytes)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port(PORT_HTTP), timeout=timeout)
        sent = dict(headers or {})
        tok = self.token if token == "" else token
        if tok:
            sent["Authorization"] = "Bearer " + tok
        target = API_BASE + path + (("?" + query) if query else "")
        try:
            conn.request(method, target, body=body.encode() if isinstance(body, str) else body, headers=sent)
            resp = conn.getresponse()
            data = resp.read()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, data
        finally:
            conn.close()

    def request(self, method, path, body=None, query="", token="", timeout=30):
        """One API request below /olvan/v1; (HTTP status, answer text)."""
        status, _, data = self.exchange(method, path, body, query, token, timeout)
        return status, data.decode("utf-8", "replace")

    def push_reader(self, name="pushes.txt"):
        """The push reader on the report port; its output file once it is connected."""
        out = os.path.join(self.root, "tmp", name)
        ready = out + ".ready"
        proc = subprocess.Popen(["/usr/bin/python3", WS_CLIENT, "pushes",
                                 "ws://127.0.0.1:%d/?token=%s" % (self.port(PORT_WS), self.token), "--ready", ready],
                                stdout=open(out, "wb"), stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True)
        self.procs.append(proc)
        if not wait_until(lambda: os.path.exists(ready), 30):
            raise RuntimeError("push reader did not connect: " + read_text(out))
        return out


def multipart(parts, boundary="----centrald-api-test"):
    """A multipart/form-data body of (name, file name or None, content type or None, bytes); (body, Content-Type)."""
    out = b""
    for name, filename, ctype, data in parts:
        disp = 'form-data; name="%s"' % name + ('; filename="%s"' % filename if filename else "")
        out += b"--" + boundary.encode() + b"\r\nContent-Disposition: " + disp.encode() + b"\r\n"
        if ctype:
            out += b"Content-Type: " + ctype.encode() + b"\r\n"
        out += b"\r\n" + data + b"\r\n"
    out += b"--" + boundary.encode() + b"--\r\n"
    return out, "multipart/form-data; boundary=" + boundary


def push_lines(path):
    """(code, JSON value or None, text) of each push in a push reader's output: a line starting with its code, and
    the lines after it that do not start with 0x when its JSON is indented."""
    pushes = []
    for line in read_text(path).splitlines():
        code, _, text = line.partition(" ")
        if code.startswith("0x"):
            pushes.append([int(code, 16), text])
        elif pushes and line.startswith(("\t", "}", "]")):
            pushes[-1][1] += "\n" + line
    out = []
    for code, text in pushes:
        try:
            value = json.loads(text)
        except ValueError:
            value = None
        out.append((code, value, text))
    return out
