"""SNMP agent and traps with net-snmp's own tools: snmpget, snmpset and
snmpwalk against the agent, snmptrapd -f -Lo on loopback as the trap sink."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import unittest

import mgmt_common as mc

P = ".1.3.6.1.4.1.319.10"
TRAP_TARGET = P + ".200.1"
TRAP_PERIOD = P + ".200.2"
TRAP_ENABLE = P + ".200.3"
START_TIME = P + ".100.3"
TRAP_OID_LINE = ".1.3.6.1.6.3.1.1.4.1.0 = OID: " + START_TIME

NODE = {"model": "BrandX", "version": "2.3.4", "sn": "SN0001", "custom_mode": 0, "temperature": 41, "cpu": 17,
        "eth": [{"mac": "00:1a:2b:3c:4d:5e", "ip": "10.1.2.3", "netmask": "255.255.0.0", "gateway": "10.1.0.1"}]}

WALK = [
    (P + ".1", 'STRING: "V1.0.0"'),
    (P + ".10.1.1", None),
    (P + ".10.1.2", 'STRING: "VRZ4700"'),
    (P + ".10.1.3", 'STRING: "2.3.4"'),
    (P + ".10.1.4", 'STRING: "SN0001"'),
    (P + ".10.1.5", 'STRING: "00:1a:2b:3c:4d:5e"'),
    (P + ".10.1.6", 'STRING: "10.1.2.3"'),
    (P + ".10.1.8", "INTEGER: 41"),
    (P + ".10.1.9", "INTEGER: 1"),
    (P + ".10.1.12", "INTEGER: 17"),
    (P + ".10.20.1", "INTEGER: 3"),
    (START_TIME, None),
    (TRAP_TARGET, None),
    (TRAP_PERIOD, "INTEGER: 10"),
    (TRAP_ENABLE, "INTEGER: 2"),
]
TIME_RE = re.compile(r'STRING: "\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"')


def listening_tcp_ports(pid):
    """The TCP ports that sockets of the process listen on."""
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            link = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    ports = set()
    for table in ("/proc/%d/net/tcp" % pid, "/proc/%d/net/tcp6" % pid):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            if cols[3] == "0A" and cols[9] in inodes:  # LISTEN
                ports.add(int(cols[1].rsplit(":", 1)[1], 16))
    return ports


RECORD_HEAD = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (INFO |WARN |ERROR)")


def loud_records(text):
    """The first lines of the records written at INFO or above: what the
    board's own rules keep."""
    return [line for line in text.splitlines() if RECORD_HEAD.match(line)]


def file_mode(path):
    return os.stat(path).st_mode & 0o777


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class TrapSink:
    """snmptrapd in the foreground, logging traps of one community to a file."""

    def __init__(self, workdir, port, community):
        self.port = port
        conf = os.path.join(workdir, "trapd-%d.conf" % port)
        with open(conf, "w") as f:
            f.write("authCommunity log %s\n" % community)
        self.out_path = os.path.join(workdir, "trapd-%d.out" % port)
        self.out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(
            ["snmptrapd", "-f", "-Lo", "-On", "-C", "-c", conf, "-M", "/dev/null", "-m", "",
             "udp:127.0.0.1:%d" % port],
            stdout=self.out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True,
            env=dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(workdir, "trapd-persist")))
        if not mc.wait_until(lambda: "NET-SNMP version" in mc.read_text(self.out_path), 30):
            raise RuntimeError("snmptrapd did not start: " + mc.read_text(self.out_path))

    def text(self):
        return mc.read_text(self.out_path)

    def count(self):
        return self.text().count(TRAP_OID_LINE)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(10)
        self.out.close()


class SnmpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = mc.make_board_root()
        cls.work = tempfile.mkdtemp(prefix="cc-snmp-")
        cls.env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(cls.work, "tools"), MIBS="")
        cls.offset = mc.pick_offset([(socket.SOCK_DGRAM, 161)])
        cls.agent = "127.0.0.1:%d" % (161 + cls.offset)
        cls.sink1 = TrapSink(cls.work, free_udp_port(), "tcomm")
        cls.sink2 = TrapSink(cls.work, free_udp_port(), "tcomm")
        # Working file as the board has it: the trap sink names its community.
        cls.conf = os.path.join(cls.root, "etc", "snmp", "snmp_config.conf")
        cls.user_conf = os.path.join(cls.root, "userdata", "iot", "conf", "snmp", "snmp_config.conf")
        os.makedirs(os.path.dirname(cls.conf))
        with open(cls.conf, "w") as f:
            f.write("# board settings\nrocommunity public\nrwcommunity private\n"
                    "trap2sink 127.0.0.1:%d tcomm\nagentaddress udp:127.0.0.1:%d\n"
                    % (cls.sink1.port, 161 + cls.offset))
        cls.node = os.path.join(cls.work, "node.json")
        with open(cls.node, "w") as f:
            json.dump(NODE, f)
        cls.host = mc.Host(["--snmp"], cls.root, cls.offset, node=cls.node)
        if not mc.wait_until(lambda: cls.tool("snmpget", P + ".1")[0] == 0, 60):
            raise RuntimeError("agent not answering: " + mc.read_text(cls.host.out_path))

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        cls.sink1.stop()
        cls.sink2.stop()

    @classmethod
    def tool(cls, name, *args, community=None):
        if community is None:
            community = "private" if name == "snmpset" else "public"
        cmd = [name, "-v2c", "-c", community, "-On", "-t", "2", "-r", "1", cls.agent] + list(args)
        p = subprocess.run(cmd, env=cls.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        return p.returncode, p.stdout.decode(errors="replace")

    def get(self, oid):
        rc, out = self.tool("snmpget", oid)
        self.assertEqual(rc, 0, out)
        return out.strip().split(" = ", 1)[1]

    def test_01_get_and_walk(self):
        rc, out = self.tool("snmpwalk", P)
        self.assertEqual(rc, 0, out)
        lines = [l.split(" = ", 1) for l in out.strip().splitlines() if "No more variables" not in l]
        self.assertEqual([l[0] for l in lines], [oid for oid, _ in WALK])
        for (oid, want), (_, got) in zip(WALK, lines):
            if want is not None:
                self.assertEqual(got, want, oid)
        self.assertRegex(self.get(P + ".10.1.1"), TIME_RE)
        self.assertEqual(self.get(TRAP_TARGET), 'STRING: "127.0.0.1:%d"' % self.sink1.port)
        # Exact OIDs only: an instance suffix is not an object.
        rc, out = self.tool("snmpget", P + ".10.1.1.0")
        self.assertIn("No Such", out)
        # GETBULK walks the same tree.
        rc, out = self.tool("snmpbulkwalk", P)
        self.assertEqual(len([l for l in out.strip().splitlines() if "No more" not in l]), len(WALK), out)

    def test_02_access(self):
        rc, out = self.tool("snmpget", P + ".1", community="wrong")
        self.assertNotEqual(rc, 0)
        self.assertIn("Timeout", out)
        rc, out = self.tool("snmpset", TRAP_PERIOD, "i", "3", community="public")
        self.assertIn("noAccess", out)
        rc, out = self.tool("snmpset", P + ".10.1.1", "s", "x")
        self.assertIn("notWritable", out)
        self.assertEqual(self.get(TRAP_PERIOD), "INTEGER: 10")

    def test_03_refused_sets_change_nothing(self):
        before = mc.read_text(self.conf)
        target = self.get(TRAP_TARGET)
        cases = [
            ((TRAP_PERIOD, "i", "5", TRAP_TARGET, "s", "bad target"), "wrongValue"),
            ((TRAP_PERIOD, "i", "5", TRAP_TARGET, "s", "1" * 64), "wrongLength"),
            ((TRAP_PERIOD, "i", "5", TRAP_TARGET, "s", "host:1:2"), "wrongValue"),
            ((TRAP_PERIOD, "i", "5", TRAP_TARGET, "s", "host:"), "wrongValue"),
            ((TRAP_PERIOD, "i", "5", TRAP_TARGET, "s", "host\n:162"), "wrongValue"),
            ((TRAP_PERIOD, "s", "5"), "wrongType"),
            ((TRAP_ENABLE, "i", "1", TRAP_TARGET, "i", "7"), "wrongType"),
        ]
        for args, error in cases:
            rc, out = self.tool("snmpset", *args)
            self.assertIn(error, out, args)
            self.assertEqual(self.get(TRAP_PERIOD), "INTEGER: 10", args)
            self.assertEqual(self.get(TRAP_ENABLE), "INTEGER: 2", args)
            self.assertEqual(self.get(TRAP_TARGET), target, args)
            self.assertEqual(mc.read_text(self.conf), before, args)

    def test_04_unwritable_file_keeps_target(self):
        before = mc.read_text(self.conf)
        target = self.get(TRAP_TARGET)
        # The file is replaced through a new file beside it: a folder that
        # takes no new entry (immutable, even for root) makes that fail.
        folder = os.path.dirname(self.conf)
        if subprocess.run(["chattr", "+i", folder], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("chattr +i is not available here")
        try:
            rc, out = self.tool("snmpset", TRAP_PERIOD, "i", "7", TRAP_TARGET, "s", "127.0.0.1:9")
            self.assertIn("genErr", out)
            self.assertEqual(self.get(TRAP_TARGET), target)
            # The whole SET is undone: the period written before the failure too.
            self.assertEqual(self.get(TRAP_PERIOD), "INTEGER: 10")
            self.assertEqual(mc.read_text(self.conf), before)
        finally:
            subprocess.run(["chattr", "-i", folder])

    def test_05_traps(self):
        s1, s2 = self.sink1, self.sink2
        self.assertEqual(s1.count(), 0)
        rc, out = self.tool("snmpset", TRAP_ENABLE, "i", "1")
        self.assertEqual(rc, 0, out)
        self.assertTrue(mc.wait_until(lambda: s1.count() >= 1, 30), s1.text())
        start_time = self.get(START_TIME)
        self.assertIn(START_TIME + " = " + start_time, s1.text())
        self.assertRegex(start_time, TIME_RE)
        # Period 10 minutes: nothing more for now.
        mc.wait_until(lambda: s1.count() > 1, 1.5)
        self.assertEqual(s1.count(), 1)
        # Period 0: a trap on every 500 ms tick.
        self.tool("snmpset", TRAP_PERIOD, "i", "0")
        self.assertTrue(mc.wait_until(lambda: s1.count() >= 4, 30), s1.text())
        # New target: the trap2sink line changes, its community and the other lines stay.
        rc, out = self.tool("snmpset", TRAP_TARGET, "s", "127.0.0.1:%d" % s2.port)
        self.assertEqual(rc, 0, out)
        lines = mc.read_text(self.conf).splitlines()
        self.assertEqual(lines[0:3], ["# board settings", "rocommunity public", "rwcommunity private"])
        self.assertEqual(lines[3], "trap2sink 127.0.0.1:%d tcomm" % s2.port)
        self.assertEqual(mc.read_text(self.user_conf), mc.read_text(self.conf))
        self.assertTrue(mc.wait_until(lambda: s2.count() >= 2, 30), s2.text())
        # Disabled: no more traps.
        self.tool("snmpset", TRAP_ENABLE, "i", "0")
        self.assertEqual(self.get(TRAP_ENABLE), "INTEGER: 2")
        settled = s2.count()
        mc.wait_until(lambda: s2.count() > settled + 1, 1.5)
        self.assertLessEqual(s2.count(), settled + 1)  # one may have been on its way
        # A one-character target is accepted and changes nothing.
        rc, out = self.tool("snmpset", TRAP_TARGET, "s", "x")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.get(TRAP_TARGET), 'STRING: "127.0.0.1:%d"' % s2.port)

    def test_05a_only_the_udp_port_and_private_copies(self):
        """No SMUX listener (TCP 199) beside the UDP port; the copies that
        hold the communities are readable by the service only."""
        self.assertNotIn(199, listening_tcp_ports(self.host.proc.pid))
        rc, out = self.tool("snmpset", TRAP_TARGET, "s", "127.0.0.1:%d" % self.sink1.port)
        self.assertEqual(rc, 0, out)
        self.assertEqual(file_mode(self.conf), 0o600)
        self.assertEqual(file_mode(self.user_conf), 0o600)

    def test_06_restart(self):
        """After a restart: traps off, period 10, the target as last written;
        a node without network port answers empty texts."""
        self.__class__.host.stop()
        node = os.path.join(self.work, "node-noeth.json")
        with open(node, "w") as f:
            json.dump(dict(NODE, eth=[]), f)
        target = mc.read_text(self.conf).splitlines()[3].split()[1]
        self.__class__.host = mc.Host(["--snmp"], self.root, self.offset, node=node)
        self.assertTrue(mc.wait_until(lambda: self.tool("snmpget", P + ".1")[0] == 0, 60))
        self.assertEqual(self.get(TRAP_ENABLE), "INTEGER: 2")
        self.assertEqual(self.get(TRAP_PERIOD), "INTEGER: 10")
        self.assertEqual(self.get(TRAP_TARGET), 'STRING: "%s"' % target)
        self.assertEqual(self.get(P + ".10.1.5"), '""')

    def test_07_polls_write_no_records_above_debug(self):
        """A station's GETs and GETNEXTs write nothing at INFO or above (the
        tree logs at DEBUG, where their records are seen); a SET of one
        object writes one INFO record."""
        start = len(mc.log_text(self.root))
        window = lambda: mc.log_text(self.root)[start:]
        gets = 20
        for _ in range(gets):
            self.get(P + ".10.1.8")
        rc, out = self.tool("snmpwalk", P)
        self.assertEqual(rc, 0, out)
        # Every request is seen (at DEBUG): the GETs, the walk's GETNEXTs.
        self.assertTrue(mc.wait_until(lambda: window().count("Request in mode") >= gets + len(WALK), 30), window())
        loud = loud_records(window())
        print("[records] %d SNMP GETs and a walk of %d objects: %d records at INFO or above (%.2f per GET; limit 0)"
              % (gets, len(WALK), len(loud), len(loud) / gets))
        self.assertEqual(loud, [])
        rc, out = self.tool("snmpset", TRAP_PERIOD, "i", "10")
        self.assertEqual(rc, 0, out)
        self.assertTrue(mc.wait_until(lambda: "SET_COMMIT" in window(), 30), window())
        loud = loud_records(window())
        self.assertEqual(len(loud), 1, loud)
        self.assertIn("SNMP SET: %s=10" % TRAP_PERIOD, loud[0])


class SnmpConfigFileTest(unittest.TestCase):
    """Where the working file comes from at start."""

    def start(self, root, answers=True):
        """Runs the agent until it listens (and, when it has a configuration,
        answers); the answer to a GET of the trap target."""
        offset = mc.pick_offset([(socket.SOCK_DGRAM, 161)])
        started = mc.log_text(root).count("Agent is listening")
        host = mc.Host(["--snmp"], root, offset)
        env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(root, "tools"), MIBS="")

        def get():
            p = subprocess.run(["snmpget", "-v2c", "-c", "public", "-On", "-t", "1", "-r", "0",
                                "127.0.0.1:%d" % (161 + offset), TRAP_TARGET],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            return p.stdout.decode() if p.returncode == 0 else ""
        try:
            self.assertTrue(mc.wait_until(lambda: mc.log_text(root).count("Agent is listening") > started, 60))
            out = mc.wait_until(get, 20) if answers else ""
            self.assertIsNone(host.proc.poll(), mc.read_text(host.out_path))  # still running
        finally:
            host.stop()
        return out

    def test_sources(self):
        root = mc.make_board_root()
        conf = os.path.join(root, "etc", "snmp", "snmp_config.conf")
        user = os.path.join(root, "userdata", "iot", "conf", "snmp", "snmp_config.conf")
        default = os.path.join(root, "usr", "process", "etc", "iot", "snmp_config.conf")
        # Fresh board: both copies from the factory default.
        self.assertIn('"127.0.0.1:162"', self.start(root))
        self.assertEqual(mc.read_text(conf), mc.read_text(default))
        self.assertEqual(mc.read_text(user), mc.read_text(default))
        # Working file lost: restored from the user copy.
        with open(user, "a") as f:
            f.write("# user copy\n")
        os.remove(conf)
        self.start(root)
        self.assertEqual(mc.read_text(conf), mc.read_text(user))
        # Neither file nor default: the agent still answers, with the fallback target.
        os.remove(conf)
        os.remove(user)
        os.remove(default)
        self.start(root, answers=False)
        log = mc.log_text(root)
        self.assertIn("Error: snmp_config.conf not found in any location.", log)
        self.assertIn("No trap target found.", log)
        shutil.rmtree(root, ignore_errors=True)

    def test_target_writes_survive_kills(self):
        """The trap target set under kill -9: after each kill both copies are
        whole and name the target last acknowledged or a later one; what a
        kill left beside the working copy is gone at the next start."""
        root = mc.make_board_root()
        conf = os.path.join(root, "etc", "snmp", "snmp_config.conf")
        user = os.path.join(root, "userdata", "iot", "conf", "snmp", "snmp_config.conf")
        env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(root, "tools"), MIBS="")

        def stored_port(path):
            m = re.search(r"^trap2sink 127\.0\.0\.1:(\d+)$", mc.read_text(path), re.M)
            return int(m.group(1)) if m else -1

        def snmp(tool, agent, *args):
            community = "private" if tool == "snmpset" else "public"
            return subprocess.run([tool, "-v2c", "-c", community, "-t", "1", "-r", "0", agent] + list(args),
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

        acked = 1000
        for kill in range(12):
            if kill > 0:
                with open(conf + ".tmp", "w") as f:
                    f.write("left by an earlier build\n")
            offset = mc.pick_offset([(socket.SOCK_DGRAM, 161)])
            agent = "127.0.0.1:%d" % (161 + offset)
            host = mc.Host(["--snmp"], root, offset)
            stop = threading.Event()
            try:
                self.assertTrue(mc.wait_until(lambda: snmp("snmpget", agent, TRAP_TARGET) == 0, 60))
                left = [n for n in os.listdir(os.path.dirname(conf)) if n != "snmp_config.conf"]
                self.assertEqual(left, [], kill)
                state = {"acked": acked}

                def writer():
                    # A set the agent did not answer in time (a loaded machine) is
                    # tried again; only an answered one counts as acknowledged.
                    port = state["acked"] + 1
                    while not stop.is_set():
                        if snmp("snmpset", agent, TRAP_TARGET, "s", "127.0.0.1:%d" % port) == 0:
                            state["acked"] = port
                            port += 1
                thread = threading.Thread(target=writer)
                thread.start()
                self.assertTrue(mc.wait_until(lambda: state["acked"] >= acked + 1 + kill % 3, 30))
            finally:
                if host.proc.poll() is None:
                    os.killpg(host.proc.pid, signal.SIGKILL)
                    host.proc.wait()
                host.out.close()
                stop.set()
            thread.join()
            for path in (conf, user):
                self.assertIn("rocommunity public", mc.read_text(path), (kill, path))
                self.assertGreaterEqual(stored_port(path), state["acked"], (kill, path))
                self.assertEqual(file_mode(path), 0o600, path)
            acked = max(stored_port(conf), stored_port(user))
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
