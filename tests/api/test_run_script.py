"""./run.sh's checks before it starts: with one of the service's ports held by
another program it prints one line naming that port and the offset that moves
every port, and exits non-zero before it installs, builds or starts anything or
touches the board tree; with every port free it goes on, lays the tree of an
instance that no longer runs anew and starts the programs. It removes neither a
tree a running ./run.sh uses nor a folder it did not lay out: one line naming
the folder and BOARD_ROOT, and nothing built or started. The service's ports
are the ones api_probe lists; the running instance runs the test's builds."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

import http.client
import json

import api_common as ac
from port_hold import pick_offset

KINDS = {"tcp": socket.SOCK_STREAM, "udp": socket.SOCK_DGRAM}
MARK = ".laid-out-by-run.sh"
# Stands in for every program run.sh would run: it only notes that it ran.
STUB = "#!/bin/sh\necho \"$0 $*\" >> \"$(dirname \"$0\")/ran\"\n"


def service_ports():
    out = subprocess.run([os.environ["API_PROBE_BIN"], "ports"], capture_output=True, text=True, check=True)
    return [(KINDS[kind], int(base)) for base, kind in (line.split() for line in out.stdout.splitlines())]


def hold(kind, port):
    """A socket of another program on the port (TCP listening on loopback only)."""
    s = socket.socket(socket.AF_INET, kind)
    if kind == socket.SOCK_STREAM:
        s.bind(("127.0.0.1", port))
        s.listen()
    else:
        s.bind(("0.0.0.0", port))
    return s


class RunScriptPortCheck(unittest.TestCase):
    def setUp(self):
        self.ports = service_ports()
        self.offset = pick_offset(self.ports)
        self.dir = tempfile.mkdtemp(prefix="cc-run-sh-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        for name in ("centrald", "sdk-sim", "cmake"):
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(STUB)
            os.chmod(path, 0o755)
        # A board tree of an earlier run that no longer runs: it must stay while a port is taken.
        self.root = os.path.join(self.dir, "board")
        os.makedirs(self.root)
        for name, text in (("keep", "earlier run"), (MARK, "laid out by ./run.sh")):
            with open(os.path.join(self.root, name), "w") as f:
                f.write(text)

    def script_env(self, own_builds=True, offset=None):
        env = dict(os.environ, BOARD_PORT_OFFSET=str(self.offset if offset is None else offset), BOARD_ROOT=self.root,
                   PATH=self.bin + os.pathsep + os.environ["PATH"])
        env.pop("CENTRALD_BIN", None)
        env.pop("SDK_SIM_BIN", None)
        if own_builds:
            env.update(CENTRALD_BIN=os.path.join(self.bin, "centrald"), SDK_SIM_BIN=os.path.join(self.bin, "sdk-sim"))
        return env

    def run_script(self, own_builds=True, offset=None):
        return subprocess.run([os.path.join(ac.SOURCE, "run.sh")], env=self.script_env(own_builds, offset),
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)

    def refused_line(self, done):
        lines = (done.stdout + done.stderr).splitlines()
        self.assertNotEqual(done.returncode, 0, lines)
        self.assertEqual(len(lines), 1, lines)
        self.assertEqual(self.ran(), "", "run.sh went on to run a program")
        return lines[0]

    def ran(self):
        return ac.read_text(os.path.join(self.bin, "ran"))

    def check_refused(self, kind, port, own_builds=True):
        with hold(kind, port):
            line = self.refused_line(self.run_script(own_builds))
        name = "TCP" if kind == socket.SOCK_STREAM else "UDP"
        self.assertIn("%s port %d " % (name, port), line)
        hint = re.search(r"BOARD_PORT_OFFSET=(\d+) \./run\.sh", line)
        self.assertIsNotNone(hint, line)
        self.assertNotEqual(int(hint.group(1)), self.offset, line)
        self.assertNotIn("BOARD_ROOT", line, "the tree is not in use")
        self.assertEqual(sorted(os.listdir(self.root)), sorted(["keep", MARK]), "run.sh touched the board tree")

    def test_each_taken_port_is_named_in_one_line_before_anything_starts(self):
        for kind, base in self.ports:
            with self.subTest(kind=kind, port=base):
                self.check_refused(kind, base + self.offset)

    def test_a_taken_port_stops_it_before_the_build(self):
        kind, base = next(p for p in self.ports if p[1] == ac.PORT_WS)
        self.check_refused(kind, base + self.offset, own_builds=False)

    def test_with_every_port_free_it_starts_the_programs(self):
        done = self.run_script()
        # The stand-in service ends at once, and run.sh with it.
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("centrald ended", done.stderr)
        self.assertIn("centrald", self.ran())
        self.assertIn("sdk-sim --builtin-board --scenario tools/sdk-sim/run.scenario --log-frames", self.ran())
        # The earlier run's tree was laid anew, marked as run.sh's own again.
        self.assertNotIn("keep", os.listdir(self.root))
        self.assertTrue(os.path.isfile(os.path.join(self.root, MARK)))
        self.assertEqual(ac.read_text(os.path.join(self.root, "port-offset")).strip(), str(self.offset))

    def test_a_folder_it_did_not_lay_out_is_refused_and_left_as_it_is(self):
        os.remove(os.path.join(self.root, MARK))
        for own_builds in (True, False):
            with self.subTest(own_builds=own_builds):
                line = self.refused_line(self.run_script(own_builds))
                self.assertIn(self.root, line)
                self.assertRegex(line, r"BOARD_ROOT=\S+ .*\./run\.sh")
                self.assertEqual(os.listdir(self.root), ["keep"])
                self.assertEqual(ac.read_text(os.path.join(self.root, "keep")), "earlier run")
        # Nor is a file in the folder's place removed.
        shutil.rmtree(self.root)
        with open(self.root, "w") as f:
            f.write("not a folder")
        self.refused_line(self.run_script())
        self.assertEqual(ac.read_text(self.root), "not a folder")


class RunScriptBesideARunningOne(unittest.TestCase):
    """A real ./run.sh (the test's builds) in a tree of its own; a second one started beside it."""

    def setUp(self):
        self.ports = service_ports()
        self.dir = tempfile.mkdtemp(prefix="cc-run-sh-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.root = os.path.join(self.dir, "board")
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        with open(os.path.join(self.bin, "cmake"), "w") as f:
            f.write(STUB)
        os.chmod(os.path.join(self.bin, "cmake"), 0o755)

    def env(self, offset):
        return dict(os.environ, BOARD_PORT_OFFSET=str(offset), BOARD_ROOT=self.root,
                    PATH=self.bin + os.pathsep + os.environ["PATH"])

    def start_first(self):
        self.first_offset = pick_offset(self.ports)
        out = os.path.join(self.dir, "first.txt")
        with open(out, "wb") as f:
            first = subprocess.Popen([os.path.join(ac.SOURCE, "run.sh")], env=self.env(self.first_offset), stdout=f,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)

        def stop():
            if first.poll() is None:
                os.killpg(first.pid, signal.SIGTERM)
                first.wait(60)
        self.addCleanup(stop)
        self.assertTrue(ac.wait_until(lambda: "Press Ctrl-C to stop" in ac.read_text(out) or first.poll() is not None,
                                      120), ac.read_text(out))
        self.assertIsNone(first.poll(), ac.read_text(out))
        return first

    def login(self, offset):
        conn = http.client.HTTPConnection("127.0.0.1", ac.PORT_HTTP + offset, timeout=30)
        try:
            conn.request("POST", ac.API_BASE + "/system/auth/login", body=json.dumps(ac.LOGIN))
            return json.loads(conn.getresponse().read())["data"]["token"]
        finally:
            conn.close()

    def tree(self):
        """Each file of the tree with its inode and, for the account and the offset, its content."""
        out = {}
        for top, _, files in os.walk(self.root):
            for name in files:
                path = os.path.join(top, name)
                kept = name in ("api_account.json", "port-offset")
                out[os.path.relpath(path, self.root)] = (os.stat(path).st_ino, ac.read_text(path) if kept else None)
        return out

    def test_a_second_instance_in_the_same_folder_is_refused_and_the_first_runs_on(self):
        self.start_first()
        token = self.login(self.first_offset)
        before = self.tree()
        self.assertIn(os.path.join("userdata", "iot", "api_account.json"), before)
        second_offset = pick_offset(self.ports)
        for what, offset in (("another offset", second_offset), ("the same offset", self.first_offset)):
            with self.subTest(what):
                done = subprocess.run([os.path.join(ac.SOURCE, "run.sh")], env=self.env(offset), capture_output=True,
                                      text=True, stdin=subprocess.DEVNULL, timeout=120)
                lines = (done.stdout + done.stderr).splitlines()
                self.assertNotEqual(done.returncode, 0, lines)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(self.root, lines[0])
                self.assertRegex(lines[0], r"BOARD_ROOT=\S+ BOARD_PORT_OFFSET=\S+ \./run\.sh")
                if offset == self.first_offset:
                    self.assertIn("port %d " % (ac.PORT_HTTP + offset), lines[0])
                self.assertEqual(ac.read_text(os.path.join(self.bin, "ran")), "", "the second one built")
                now = self.tree()
                self.assertEqual({k: v for k, v in before.items() if now.get(k) != v}, {},
                                 "files of the running instance's tree removed or replaced")
        self.assertEqual(self.login(self.first_offset), token)


if __name__ == "__main__":
    unittest.main()
