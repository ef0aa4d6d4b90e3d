"""./run.sh's checks before it starts: with one of the service's ports held by
another program it prints one line naming that port and the offset that moves
every port, and exits non-zero before it installs, builds or starts anything or
touches the board tree; with every port free it goes on, lays the tree of an
instance that no longer runs anew and starts the programs. It removes neither a
tree a running ./run.sh uses nor a folder it did not lay out: one line naming
the folder and BOARD_ROOT, and nothing built or started. Of two starts in one
folder at once, or one during the other's build, exactly one runs; after a kill
of run.sh the refusal names the programs it left running. The service's ports
are the ones api_probe lists; the running instances run the test's builds."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import http.client
import json

import api_common as ac
from port_hold import pick_offset

KINDS = {"tcp": socket.SOCK_STREAM, "udp": socket.SOCK_DGRAM}
MARK = ".laid-out-by-run.sh"
# Stands in for every program run.sh would run: it only notes that it ran.
STUB = "#!/bin/sh\necho \"$0 $*\" >> \"$(dirname \"$0\")/ran\"\n"
# The service's stand-in ends once the simulator's has noted that it ran (run.sh starts the simulator first and ends
# it as soon as the service ends).
CENTRALD_STUB = STUB + """n=0
while ! grep -qs "sdk-sim " "$(dirname "$0")/ran" && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
"""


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
                f.write(CENTRALD_STUB if name == "centrald" else STUB)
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


# What ./run.sh uses of the project folder.
PROJECT_ENTRIES = ("run.sh", "scripts", "fixtures", "tools", "src")
# Stands in for cmake: notes each call; the build waits for the test's file "go", then links the test's builds where
# run.sh runs the built programs from.
HELD_CMAKE = """#!/bin/sh
here=$(dirname "$0")
echo "$RUN_NAME cmake $*" >> "$here/ran"
[ "$1" = --build ] || exit 0
: > "$here/building-$RUN_NAME"
n=0
while [ ! -e "$here/go" ] && [ $n -lt 6000 ]; do sleep 0.05; n=$((n + 1)); done
mkdir -p "$2/bin" && ln -sf "$TEST_CENTRALD" "$2/bin/centrald" && ln -sf "$TEST_SDK_SIM" "$2/bin/sdk-sim"
"""
# The name the service's store writes a file under before it renames it over the file (six letters or digits).
STORE_TEMP = re.compile(r"\.tmp\.[A-Za-z0-9]{6}$")
# The service's start-up is done once both are in its log: the main thread's line, then the SNMP agent's, which
# copies its configuration beside the stores as it starts.
STARTED = ("start-up done", "Agent is listening on UDP port")


def group_pids(pgid):
    """The processes of a process group."""
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid:
            out.append(int(pid))
    return out


def program_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


class RunScriptBesideARunningOne(unittest.TestCase):
    """Real ./run.sh starts (the test's builds, or a held stand-in build that links them) in one board tree, from a
    project folder of their own."""

    def setUp(self):
        self.ports = service_ports()
        self.dir = tempfile.mkdtemp(prefix="cc-run-sh-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.project = os.path.join(self.dir, "project")
        os.makedirs(self.project)
        for entry in PROJECT_ENTRIES:
            os.symlink(os.path.join(ac.SOURCE, entry), os.path.join(self.project, entry))
        self.root = os.path.join(self.dir, "board")
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        with open(os.path.join(self.bin, "cmake"), "w") as f:
            f.write(HELD_CMAKE)
        os.chmod(os.path.join(self.bin, "cmake"), 0o755)

    def env(self, offset, own_builds=True, name="run"):
        env = dict(os.environ, BOARD_PORT_OFFSET=str(offset), BOARD_ROOT=self.root, RUN_NAME=name,
                   TEST_CENTRALD=os.environ["CENTRALD_BIN"], TEST_SDK_SIM=os.environ["SDK_SIM_BIN"],
                   PATH=self.bin + os.pathsep + os.environ["PATH"])
        if not own_builds:
            env.pop("CENTRALD_BIN")
            env.pop("SDK_SIM_BIN")
        return env

    def run_script(self, offset):
        return subprocess.run([os.path.join(self.project, "run.sh")], env=self.env(offset, name="second"),
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)

    def spawn(self, name, offset, own_builds=True):
        """./run.sh in a process group of its own, its output in NAME.txt; the whole group ended at the test's end."""
        out = os.path.join(self.dir, name + ".txt")
        with open(out, "wb") as f:
            proc = subprocess.Popen([os.path.join(self.project, "run.sh")], env=self.env(offset, own_builds, name),
                                    stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    start_new_session=True)
        proc.out, proc.offset = out, offset

        def stop():
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            if proc.poll() is None:
                proc.wait(60)
            ac.wait_until(lambda: not group_pids(proc.pid), 60)
        self.addCleanup(stop)
        return proc

    def wait_banner_or_end(self, proc):
        self.assertTrue(ac.wait_until(lambda: "Press Ctrl-C to stop" in ac.read_text(proc.out) or
                                      proc.poll() is not None, 120), ac.read_text(proc.out))

    def start_first(self):
        first = self.spawn("first", pick_offset(self.ports))
        self.wait_banner_or_end(first)
        self.assertIsNone(first.poll(), ac.read_text(first.out))
        self.first_offset = first.offset
        return first

    def refused_line(self, returncode, text):
        lines = text.splitlines()
        self.assertNotEqual(returncode, 0, lines)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(self.root, lines[0])
        self.assertRegex(lines[0], r"BOARD_ROOT=\S+ BOARD_PORT_OFFSET=\S+ \./run\.sh")
        return lines[0]

    def login(self, offset):
        conn = http.client.HTTPConnection("127.0.0.1", ac.PORT_HTTP + offset, timeout=30)
        try:
            conn.request("POST", ac.API_BASE + "/system/auth/login", body=json.dumps(ac.LOGIN))
            return json.loads(conn.getresponse().read())["data"]["token"]
        finally:
            conn.close()

    def keep_token(self, offset):
        """Logs in and keeps the token in the tree, as the guide's commands do."""
        token = self.login(offset)
        with open(os.path.join(self.root, "tmp", "token"), "w") as f:
            f.write(token + "\n")
        return token

    def tree(self):
        """The files of the running instance's tree that a second ./run.sh could remove or replace (its stores,
        token, port offset, logs and mark; not the store's own temporary files), each with its inode and, for the
        account, the token and the offset, its content; taken once the instance's start-up is done."""
        log = os.path.join(self.root, "userdata", "log", "centrald.log")
        self.assertTrue(ac.wait_until(lambda: all(t in ac.read_text(log) for t in STARTED), 120),
                        ac.read_text(log)[-3000:])
        out = {}
        for top, _, files in os.walk(self.root):
            rel_top = os.path.relpath(top, self.root)
            for name in files:
                rel = os.path.normpath(os.path.join(rel_top, name))
                if STORE_TEMP.search(name):
                    continue
                if not (rel.startswith("userdata" + os.sep) or rel in ("port-offset", MARK) or
                        rel_top == "tmp" and (name == "token" or name.endswith(".log"))):
                    continue
                try:
                    ino = os.stat(os.path.join(top, name)).st_ino
                except FileNotFoundError:
                    continue
                kept = name in ("api_account.json", "port-offset", "token")
                out[rel] = (ino, ac.read_text(os.path.join(top, name)) if kept else None)
        return out

    def assertTreeKept(self, before):
        now = self.tree()
        self.assertEqual({k: v for k, v in before.items() if now.get(k) != v}, {},
                         "files of the running instance's tree removed or replaced")

    def assertRunsInItsTree(self, proc):
        """The instance's programs hold no removed file, the tree is its own, and it answers a log-in."""
        pids = group_pids(proc.pid)
        self.assertTrue({"centrald", "sdk-sim"} <= {program_name(p) for p in pids}, pids)
        gone = []
        for pid in pids:
            fd_dir = "/proc/%d/fd" % pid
            for fd in os.listdir(fd_dir):
                try:
                    target = os.readlink(os.path.join(fd_dir, fd))
                except OSError:
                    continue
                if target.startswith(self.root + os.sep) and target.endswith(" (deleted)"):
                    gone.append((program_name(pid), target))
        self.assertEqual(gone, [], "files the running instance holds were removed")
        self.assertEqual(ac.read_text(os.path.join(self.root, "port-offset")).strip(), str(proc.offset))
        self.assertTrue(os.path.isfile(os.path.join(self.root, MARK)))
        self.login(proc.offset)

    def test_a_second_instance_in_the_same_folder_is_refused_and_the_first_runs_on(self):
        self.start_first()
        token = self.keep_token(self.first_offset)
        before = self.tree()
        for name in (os.path.join("userdata", "iot", "api_account.json"), os.path.join("tmp", "token"),
                     os.path.join("userdata", "log", "centrald.log"), "port-offset", MARK):
            self.assertIn(name, before)
        second_offset = pick_offset(self.ports)
        for what, offset in (("another offset", second_offset), ("the same offset", self.first_offset)):
            with self.subTest(what):
                done = self.run_script(offset)
                line = self.refused_line(done.returncode, done.stdout + done.stderr)
                if offset == self.first_offset:
                    self.assertIn("port %d " % (ac.PORT_HTTP + offset), line)
                self.assertEqual(ac.read_text(os.path.join(self.bin, "ran")), "", "the second one built")
                self.assertTreeKept(before)
        self.assertEqual(self.login(self.first_offset), token)

    def test_the_tree_snapshot_waits_for_the_start_up_and_still_sees_a_wiped_tree(self):
        # Taken while the instance is still starting (its log begun): it waits for the start-up to end.
        first = self.spawn("first", pick_offset(self.ports))
        log = os.path.join(self.root, "userdata", "log", "centrald.log")
        self.assertTrue(ac.wait_until(lambda: os.path.exists(log) or first.poll() is not None, 120),
                        ac.read_text(first.out))
        before = self.tree()
        self.assertTrue(all(t in ac.read_text(log) for t in STARTED), "taken before the start-up ended")
        self.assertIn(os.path.join("userdata", "iot", "api_account.json"), before)
        self.wait_banner_or_end(first)
        self.assertIsNone(first.poll(), ac.read_text(first.out))
        self.keep_token(first.offset)
        self.assertTreeKept(before)
        # A store's temporary file at the time of a snapshot, gone once the store's write ends, is none of its files.
        temp = os.path.join(self.root, "userdata", "iot", "conf", "snmp", "snmp_config.conf.tmp.Q7ZrT2")
        with open(temp, "w") as f:
            f.write("rocommunity public\n")
        before = self.tree()
        os.remove(temp)
        self.assertTreeKept(before)
        # A tree laid anew under the running instance, as a second start without the lock would.
        shutil.rmtree(self.root)
        subprocess.run([os.path.join(ac.SOURCE, "scripts", "make-board-root.sh"), self.root, "--factory"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(self.root, "userdata", "log", "centrald.log"), "w") as f:
            f.write(" ".join(STARTED) + "\n")
        with open(os.path.join(self.root, "port-offset"), "w") as f:
            f.write("%d\n" % first.offset)
        with open(os.path.join(self.root, MARK), "w") as f:
            f.write("laid out by ./run.sh")
        now = self.tree()
        changed = {k for k, v in before.items() if now.get(k) != v}
        self.assertTrue({os.path.join("userdata", "iot", "api_account.json"), os.path.join("userdata", "log", "centrald.log"),
                         "port-offset", MARK} <= changed, changed)

    def check_one_runs(self, procs):
        """Of the starts, exactly one runs and each other one is refused in one line; the one that runs, in its own
        tree."""
        for proc in procs:
            self.wait_banner_or_end(proc)
        running = [p for p in procs if p.poll() is None]
        self.assertEqual(len(running), 1, {os.path.basename(p.out): ac.read_text(p.out) for p in procs})
        for proc in procs:
            if proc is not running[0]:
                proc.wait(60)
                line = self.refused_line(proc.returncode, ac.read_text(proc.out))
                self.assertIn("in use by a running ./run.sh", line)
        self.assertRunsInItsTree(running[0])
        return running[0]

    def lay_earlier_tree(self):
        """A tree of an earlier run that no longer runs: each start may lay it anew."""
        os.makedirs(self.root)
        with open(os.path.join(self.root, MARK), "w") as f:
            f.write("laid out by ./run.sh")

    def test_of_two_starts_at_once_exactly_one_lays_the_tree_and_runs(self):
        for earlier in (True, False):
            with self.subTest(earlier_tree=earlier):
                shutil.rmtree(self.root, True)
                if earlier:
                    self.lay_earlier_tree()
                first_offset, second_offset = pick_offset(self.ports), pick_offset(self.ports)
                started = time.monotonic()
                first = self.spawn("first", first_offset)
                second = self.spawn("second", second_offset)
                self.assertLess(time.monotonic() - started, 0.2, "not started at once")
                running = self.check_one_runs([first, second])
                before = self.tree()
                self.assertTreeKept(before)
                os.killpg(running.pid, signal.SIGTERM)
                running.wait(60)
                self.assertTrue(ac.wait_until(lambda: not group_pids(running.pid), 60))

    def test_a_start_during_another_ones_build_is_refused_and_builds_nothing(self):
        self.lay_earlier_tree()
        first = self.spawn("first", pick_offset(self.ports), own_builds=False)
        building = lambda name: os.path.exists(os.path.join(self.bin, "building-" + name))
        self.assertTrue(ac.wait_until(lambda: building("first") or first.poll() is not None, 120),
                        ac.read_text(first.out))
        second = self.spawn("second", pick_offset(self.ports), own_builds=False)
        self.assertTrue(ac.wait_until(lambda: building("second") or second.poll() is not None, 120))
        self.assertFalse(building("second"), "the second start went on to its build")
        line = self.refused_line(second.returncode, ac.read_text(second.out))
        self.assertRegex(line, r"\b%d run\.sh\b" % first.pid, "the refusal names the first run.sh")
        self.assertNotIn("second", ac.read_text(os.path.join(self.bin, "ran")), "the second start ran cmake")
        with open(os.path.join(self.bin, "go"), "w"):
            pass
        self.wait_banner_or_end(first)
        self.assertIsNone(first.poll(), ac.read_text(first.out))
        self.assertRunsInItsTree(first)

    def test_after_a_kill_of_run_sh_the_refusal_names_the_programs_left_running(self):
        first = self.start_first()
        left = sorted(p for p in group_pids(first.pid) if program_name(p) in ("centrald", "sdk-sim"))
        self.assertEqual(len(left), 2, left)
        os.kill(first.pid, signal.SIGKILL)
        first.wait(60)
        done = self.run_script(pick_offset(self.ports))
        line = self.refused_line(done.returncode, done.stdout + done.stderr)
        for pid in left:
            self.assertRegex(line, r"\b%d %s\b" % (pid, re.escape(program_name(pid))))
        self.assertNotRegex(line, r"\b%d\b" % first.pid)
        # Ended by the ids it names, the tree is free again.
        for pid in left:
            os.kill(pid, signal.SIGTERM)
        self.assertTrue(ac.wait_until(lambda: not group_pids(first.pid), 60), group_pids(first.pid))
        again = self.spawn("again", pick_offset(self.ports))
        self.wait_banner_or_end(again)
        self.assertIsNone(again.poll(), ac.read_text(again.out))
        self.assertRunsInItsTree(again)


if __name__ == "__main__":
    unittest.main()
