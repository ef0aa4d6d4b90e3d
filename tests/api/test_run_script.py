"""./run.sh's port check: with one of the service's ports held by another
program it prints one line naming that port and the offset that moves every
port, and exits non-zero before it installs, builds or starts anything or
touches the board tree; with every port free it goes on and starts the
programs. The service's ports are the ones api_probe lists."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

import api_common as ac
from port_hold import pick_offset

KINDS = {"tcp": socket.SOCK_STREAM, "udp": socket.SOCK_DGRAM}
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
        # A board tree of an earlier run: it must stay while a port is taken.
        self.root = os.path.join(self.dir, "board")
        os.makedirs(self.root)
        with open(os.path.join(self.root, "keep"), "w") as f:
            f.write("earlier run")

    def run_script(self, own_builds=True):
        env = dict(os.environ, BOARD_PORT_OFFSET=str(self.offset), BOARD_ROOT=self.root,
                   PATH=self.bin + os.pathsep + os.environ["PATH"])
        env.pop("CENTRALD_BIN", None)
        env.pop("SDK_SIM_BIN", None)
        if own_builds:
            env.update(CENTRALD_BIN=os.path.join(self.bin, "centrald"), SDK_SIM_BIN=os.path.join(self.bin, "sdk-sim"))
        return subprocess.run([os.path.join(ac.SOURCE, "run.sh")], env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120)

    def ran(self):
        return ac.read_text(os.path.join(self.bin, "ran"))

    def check_refused(self, kind, port, own_builds=True):
        with hold(kind, port):
            done = self.run_script(own_builds)
        lines = (done.stdout + done.stderr).splitlines()
        self.assertNotEqual(done.returncode, 0, lines)
        self.assertEqual(len(lines), 1, lines)
        name = "TCP" if kind == socket.SOCK_STREAM else "UDP"
        self.assertIn("%s port %d " % (name, port), lines[0])
        hint = re.search(r"BOARD_PORT_OFFSET=(\d+) \./run\.sh", lines[0])
        self.assertIsNotNone(hint, lines[0])
        self.assertNotEqual(int(hint.group(1)), self.offset, lines[0])
        self.assertEqual(self.ran(), "", "run.sh went on to run a program")
        self.assertEqual(os.listdir(self.root), ["keep"], "run.sh touched the board tree")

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


if __name__ == "__main__":
    unittest.main()
