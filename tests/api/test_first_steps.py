"""docs/first-steps.md run as a reader would, in a project folder of its own:
each sh block pasted into the terminal its first line names ("# terminal N"),
each answer checked against the block after it. Terminal 1 runs ./run.sh with
the test's builds and a port offset of the test's choosing, as a reader picks
one; terminals 2 and 3 have no offset but what the guide's commands read. A
block of terminal 2 runs to its end before its answer is read; terminals 1 and
3 keep running, their output waited for. The guide runs once in its default
tree and once in a folder whose name holds a space, exported as BOARD_ROOT in
every terminal as its "Two at once" says. A json block holds one JSON value per
output line of terminal 2, matched on the members it shows; a text block of
lines starting with 0x holds pushes that the push reader (terminal 3) must
print, each waited for; any other text block holds texts that lines of the
last block's terminal must contain."""
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest

import api_common as ac

GUIDE = os.path.join(ac.SOURCE, "docs", "first-steps.md")
BLOCK = re.compile(r"^```(\w+)\n(.*?)^```$", re.M | re.S)
TERMINAL = re.compile(r"^# terminal (\d)")
# What ./run.sh and the guide's commands use of the project folder.
PROJECT_ENTRIES = ("run.sh", "scripts", "fixtures", "tools", "tests", "src")
BLOCK_TIMEOUT = 120
PUSH_TIMEOUT = 90


def guide_steps():
    """[(kind, text)] in the guide's order."""
    with open(GUIDE, encoding="utf-8") as f:
        return [(m.group(1), m.group(2)) for m in BLOCK.finditer(f.read())]


def matches(want, got):
    """Whether got holds every member want shows (lists: item by item, as long at least)."""
    if isinstance(want, dict):
        return isinstance(got, dict) and all(k in got and matches(v, got[k]) for k, v in want.items())
    if isinstance(want, list):
        return isinstance(got, list) and len(got) >= len(want) and all(matches(w, g) for w, g in zip(want, got))
    return want == got


class Shell:
    """One bash reading blocks from a pipe; a block's output ends at a marker line."""

    def __init__(self, env, cwd, err_path):
        self.err = open(err_path, "ab")
        self.proc = subprocess.Popen(["bash", "--noprofile", "--norc"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.err, env=env, cwd=cwd, text=True, start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.n = 0

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def run(self, text):
        self.n += 1
        marker = "__block_%d_done__" % self.n
        self.proc.stdin.write(text + "\necho; echo %s\n" % marker)
        self.proc.stdin.flush()
        out = []
        while True:
            line = self.lines.get(timeout=BLOCK_TIMEOUT)
            if line is None or line == marker:
                break
            out.append(line)
        return [l for l in out if l.strip()]

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(20)
        self.proc.stdin.close()
        self.proc.stdout.close()
        self.err.close()


class Background:
    """A terminal whose block keeps running: one bash, its output in a file."""

    def __init__(self, text, env, cwd, out_path):
        self.out_path = out_path
        with open(out_path, "wb") as out:
            self.proc = subprocess.Popen(["bash", "--noprofile", "--norc", "-c", text], stdout=out,
                                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env, cwd=cwd,
                                         start_new_session=True)

    def lines(self):
        return ac.read_text(self.out_path).splitlines()

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


class FirstSteps(unittest.TestCase):
    def setUp(self):
        self.project = tempfile.mkdtemp(prefix="cc-guide-")
        self.addCleanup(shutil.rmtree, self.project, True)
        for entry in PROJECT_ENTRIES:
            os.symlink(os.path.join(ac.SOURCE, entry), os.path.join(self.project, entry))
        self.out = os.path.join(self.project, "out")
        os.makedirs(self.out)
        self.env = {k: v for k, v in os.environ.items() if k not in ("BOARD_PORT_OFFSET", "BOARD_ROOT")}
        self.terminals = {}

    def open_terminals(self, board_root=None):
        """board_root: exported in every terminal, as "Two at once" says (None: the guide's default tree)."""
        if board_root is not None:
            self.env = dict(self.env, BOARD_ROOT=board_root)
        # The reader's choice of offset, given to the service's terminal only.
        self.service_env = dict(self.env, BOARD_PORT_OFFSET=str(ac.port_offset()))
        self.shell = Shell(self.env, self.project, os.path.join(self.out, "terminal2.err"))
        self.addCleanup(self.shell.stop)

    def start_terminal(self, n, text):
        self.assertNotIn(n, self.terminals, "terminal %s started twice" % n)
        term = Background(text, self.service_env if n == "1" else self.env, self.project,
                          os.path.join(self.out, "terminal%s.txt" % n))
        self.addCleanup(term.stop)
        self.terminals[n] = term

    def wait_texts(self, term, text):
        for want in text.splitlines():
            self.assertTrue(ac.wait_until(lambda: any(want in line for line in term.lines()) or
                                          term.proc.poll() is not None, BLOCK_TIMEOUT),
                            "%r not printed" % want)
            self.assertTrue(any(want in line for line in term.lines()),
                            "%r not printed; the terminal printed:\n%s" % (want, "\n".join(term.lines()[-40:])))

    def wait_pushes(self, text, since):
        """Each push line of the block among the reader's lines from since on, in order; the next position."""
        self.assertIn("3", self.terminals, "pushes shown before the push reader's terminal")
        reader = self.terminals["3"].out_path
        at = since
        for want_line in text.splitlines():
            code_text, _, json_text = want_line.partition(" ")
            code, want = int(code_text, 16), json.loads(json_text)

            def seen():
                nonlocal at
                lines = ac.push_lines(reader)
                for i in range(at, len(lines)):
                    if lines[i][0] == code and matches(want, lines[i][1]):
                        at = i + 1
                        return True
                return False
            self.assertTrue(ac.wait_until(seen, PUSH_TIMEOUT),
                            "push %s not seen; the reader printed:\n%s" % (want_line, ac.read_text(reader)[-4000:]))
        return at

    def test_the_guide_runs_in_order_in_its_three_terminals(self):
        self.run_guide(os.path.join(self.project, "scratch", "board"))

    def test_the_guide_runs_in_a_board_folder_whose_name_holds_a_space(self):
        root = os.path.join(self.project, "scratch", "my boards", "board 2")
        self.run_guide(root, exported=True)
        self.assertEqual(ac.read_text(os.path.join(root, "port-offset")).strip(), self.service_env["BOARD_PORT_OFFSET"])
        self.assertFalse(os.path.exists(os.path.join(self.project, "scratch", "board")), "a tree laid in the default")

    def run_guide(self, root, exported=False):
        """Every block in order; root: the tree the service runs in (exported: as BOARD_ROOT in every terminal)."""
        self.open_terminals(root if exported else None)
        steps = guide_steps()
        self.assertGreater(len(steps), 10)
        out = None
        last = None  # the terminal of the last block
        push_at = 0
        ran = 0
        for kind, text in steps:
            if kind == "sh":
                found = TERMINAL.match(text)
                self.assertIsNotNone(found, "a block names no terminal: " + text)
                last = found.group(1)
                if last == "2":
                    out = self.shell.run(text)
                    ran += 1
                else:
                    self.start_terminal(last, text)
                    out = None
            elif kind == "json":
                want = [json.loads(l) for l in text.splitlines() if l.strip()]
                self.assertIsNotNone(out, "an answer block follows no command of terminal 2: " + text)
                got = [json.loads(l) for l in out]
                self.assertEqual(len(got), len(want), "\n".join(out))
                for w, g in zip(want, got):
                    self.assertTrue(matches(w, g), "expected %s, got %s" % (json.dumps(w), json.dumps(g)))
            elif kind == "text" and text.startswith("0x"):
                push_at = self.wait_pushes(text, push_at)
            elif kind == "text":
                self.assertIsNotNone(last, "an answer block follows no command: " + text)
                if last == "2":
                    for want in text.splitlines():
                        self.assertTrue(any(want in line for line in out), "%r not in:\n%s" % (want, "\n".join(out)))
                else:
                    self.wait_texts(self.terminals[last], text)
        self.assertGreater(ran, 5)
        self.assertEqual(sorted(self.terminals), ["1", "3"])
        # The monitor pushes the guide leaves out did not reach the reader.
        codes = {c for c, _, _ in ac.push_lines(self.terminals["3"].out_path)}
        self.assertFalse(codes & {0x00050107, 0x00050412}, codes)
        # The service's terminal holds no access lines: they went to the file the banner names.
        banner = "\n".join(self.terminals["1"].lines())
        self.assertIn("access lines:", banner)
        self.assertNotIn("/olvan/v1/interface/com-list", banner)
        access = os.path.join(root, "tmp", "web-access.log")
        self.assertTrue(ac.wait_until(lambda: "/olvan/v1/interface/com-list" in ac.read_text(access), 30),
                        ac.read_text(access)[-2000:])
        # The board's log rules hold no DEBUG, so no line per frame written to the push reader.
        self.assertNotIn("[frame_header]", ac.read_text(access) + banner)


class FreshStartRecords(unittest.TestCase):
    """The ERROR records a fresh start of ./run.sh's tree writes before "start-up done": each one the guide lists
    as one a board at factory state writes too, so that any other stands out."""

    def listed(self):
        """{record text: how many times it may be written} of the guide's list ("twice", "five times": else once)."""
        with open(GUIDE, encoding="utf-8") as f:
            text = f.read()
        section = text.split("### ERROR records of a fresh start", 1)[1].split("\n#", 1)[0]
        times = {"twice": 2, "three times": 3, "four times": 4, "five times": 5}
        out = {}
        for item in section.split("\n- ")[1:]:
            n = next((v for k, v in times.items() if k in item), 1)
            for record in re.findall(r"`([^`]+)`", item):
                out[record] = n
        return out

    def test_every_error_record_of_a_fresh_start_is_listed_in_the_guide(self):
        listed = self.listed()
        self.assertGreater(len(listed), 5)
        svc = ac.Service(factory=True)
        self.addCleanup(shutil.rmtree, svc.root, True)
        self.addCleanup(svc.stop)
        svc.start()
        log = ac.read_text(svc.log)
        records = [l for l in log[:log.index("start-up done")].splitlines() if " ERROR " in l]
        self.assertGreater(len(records), 0, "the listed records are no longer written: shorten the list")
        seen = {}
        for record in records:
            text = next((t for t in listed if t in record), record)
            seen.setdefault(text, []).append(record)
        self.assertEqual({t: r for t, r in seen.items() if len(r) > listed.get(t, 0)}, {},
                         "ERROR records the guide does not list, or more of them than it says")


if __name__ == "__main__":
    unittest.main()
