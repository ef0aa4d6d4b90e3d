"""docs/first-steps.md run as a reader would: its sh blocks in order in one
shell (a block marked "in a second terminal" runs beside it), each answer
checked against the block after it. A json block holds one JSON value per
output line, matched on the members it shows; a text block of lines starting
with 0x holds pushes that the push reader must print (each waited for); any
other text block holds lines the output must contain."""
import json
import os
import queue
import re
import signal
import subprocess
import threading
import unittest

import api_common as ac

GUIDE = os.path.join(ac.SOURCE, "docs", "first-steps.md")
BLOCK = re.compile(r"^```(\w+)\n(.*?)^```$", re.M | re.S)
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
        self.err.close()


class FirstSteps(unittest.TestCase):
    def setUp(self):
        self.svc = ac.Service()
        self.shell = None
        self.addCleanup(self.svc.stop)
        self.svc.start()
        env = dict(os.environ, BOARD_PORT_OFFSET=str(self.svc.offset), BOARD_ROOT=self.svc.root)
        self.shell = Shell(env, ac.SOURCE, os.path.join(self.svc.root, "tmp", "guide.err"))
        self.addCleanup(self.shell.stop)
        self.pushes = os.path.join(self.svc.root, "tmp", "guide-pushes.txt")

    def background(self, text):
        """The second terminal: one command, run beside the shell; its output file once it is connected."""
        command = [l for l in text.splitlines() if l.strip() and not l.startswith("#")]
        self.assertEqual(len(command), 1, text)
        ready = self.pushes + ".ready"
        self.shell.run("( exec %s --ready %s ) > %s 2>&1 &\necho $! > %s.pid" % (command[0], ready, self.pushes,
                                                                                self.pushes))
        pid = int(ac.read_text(self.pushes + ".pid").strip())
        self.addCleanup(lambda: os.kill(pid, signal.SIGTERM) if os.path.exists("/proc/%d" % pid) else None)
        self.assertTrue(ac.wait_until(lambda: os.path.exists(ready), 60), ac.read_text(self.pushes))

    def wait_pushes(self, text, since):
        """Each push line of the block among the reader's lines from since on, in order; the next position."""
        at = since
        for want_line in text.splitlines():
            code_text, _, json_text = want_line.partition(" ")
            code, want = int(code_text, 16), json.loads(json_text)

            def seen():
                nonlocal at
                lines = ac.push_lines(self.pushes)
                for i in range(at, len(lines)):
                    if lines[i][0] == code and matches(want, lines[i][1]):
                        at = i + 1
                        return True
                return False
            self.assertTrue(ac.wait_until(seen, PUSH_TIMEOUT),
                            "push %s not seen; the reader printed:\n%s" % (want_line, ac.read_text(self.pushes)[-4000:]))
        return at

    def test_the_guide_runs_in_order(self):
        steps = guide_steps()
        self.assertGreater(len(steps), 10)
        out = None
        push_at = 0
        ran = 0
        for kind, text in steps:
            if kind == "sh" and text.startswith("# in a second terminal"):
                self.background(text)
                out = None
            elif kind == "sh":
                out = self.shell.run(text)
                ran += 1
            elif kind == "json":
                want = [json.loads(l) for l in text.splitlines() if l.strip()]
                self.assertIsNotNone(out, "an answer block follows no command: " + text)
                got = [json.loads(l) for l in out]
                self.assertEqual(len(got), len(want), "\n".join(out))
                for w, g in zip(want, got):
                    self.assertTrue(matches(w, g), "expected %s, got %s" % (json.dumps(w), json.dumps(g)))
            elif kind == "text" and text.startswith("0x"):
                push_at = self.wait_pushes(text, push_at)
            elif kind == "text":
                self.assertIsNotNone(out, "an answer block follows no command: " + text)
                for line in text.splitlines():
                    self.assertIn(line, out, "\n".join(out))
        self.assertGreater(ran, 5)


if __name__ == "__main__":
    unittest.main()
