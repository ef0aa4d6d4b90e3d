#!/usr/bin/env python3
"""idle_cost.py BUILD_DIR: centrald at rest beside an idle nginx, in one run.

Lays a scratch board tree with the factory log rules, starts the simulated
device-SDK service and centrald in it and, after 10 s, measures over three
windows (medians): CPU share of a core, wake-ups a second (context switches
of all threads), bytes written to storage a second, then the RSS and thread
count. The same figures of one nginx master and worker serving nothing are
measured beside it, and the ratio printed. Figures only; nothing is asserted.
"""
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TICK = os.sysconf("SC_CLK_TCK")
WINDOW_S = 5.0


def proc_cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def proc_switches(pid):
    n = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        n += int(line.split()[1])
        except FileNotFoundError:
            pass
    return n


def proc_written(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("write_bytes"):
                return int(line.split()[1])
    return 0


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def thread_names(pid):
    names = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
        except FileNotFoundError:
            continue
        names[name] = names.get(name, 0) + 1
    return names


def sample(pids):
    """Medians over three windows of the summed figures of pids."""
    cpu, wakes, written = [], [], []
    for _ in range(3):
        c0 = sum(proc_cpu_s(p) for p in pids)
        s0 = sum(proc_switches(p) for p in pids)
        w0 = sum(proc_written(p) for p in pids)
        t0 = time.monotonic()
        time.sleep(WINDOW_S)
        dt = time.monotonic() - t0
        cpu.append(100.0 * (sum(proc_cpu_s(p) for p in pids) - c0) / dt)
        wakes.append((sum(proc_switches(p) for p in pids) - s0) / dt)
        written.append((sum(proc_written(p) for p in pids) - w0) / dt)
    rss = sum(proc_status(p, "VmRSS") for p in pids) / 1024.0
    threads = sum(proc_status(p, "Threads") for p in pids)
    return {"cpu": statistics.median(cpu), "wakes": statistics.median(wakes),
            "written": statistics.median(written) / 1024.0, "rss": rss, "threads": threads}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx_figures(root):
    if shutil.which("nginx") is None:
        return None
    ng = os.path.join(root, "nginx")
    os.makedirs(os.path.join(ng, "logs"), exist_ok=True)
    conf = os.path.join(ng, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"worker_processes 1;\ndaemon off;\npid {ng}/nginx.pid;\nerror_log {ng}/logs/error.log;\n"
                f"events {{ worker_connections 64; }}\nhttp {{ access_log off; server {{ listen 127.0.0.1:{free_port()};"
                f" root {ng}; }} }}\n")
    proc = subprocess.Popen(["nginx", "-p", ng, "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        time.sleep(2.0)
        pids = [proc.pid] + [int(p) for p in subprocess.run(["pgrep", "-P", str(proc.pid)], capture_output=True,
                                                           text=True).stdout.split()]
        return sample(pids)
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait()


def centrald_figures(build, root):
    subprocess.check_call([os.path.join(SOURCE, "scripts", "make-board-root.sh"), root, "--factory"])
    env = dict(os.environ, BOARD_ROOT=root, BOARD_PORT_OFFSET=str(20000 + os.getpid() % 20000))
    procs = []
    sim = os.path.join(build, "bin", "sdk-sim")
    if os.path.exists(sim):
        procs.append(subprocess.Popen([sim, "--builtin-board"], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True))
        time.sleep(0.5)
    service = subprocess.Popen([os.path.join(build, "bin", "centrald")], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    procs.append(service)
    try:
        time.sleep(10.0)
        figures = sample([service.pid])
        figures["names"] = thread_names(service.pid)
        return figures
    finally:
        for p in procs:
            os.killpg(p.pid, signal.SIGTERM)
        for p in procs:
            p.wait()


def ratio(a, b):
    return "n/a" if b == 0 else f"{a / b:.2f}x"


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "release"))
    if not os.path.exists(os.path.join(build, "bin", "centrald")):
        print(f"idle_cost: no centrald in {build}/bin: skipped")
        return 0
    root = tempfile.mkdtemp(prefix="cc-idle-")
    try:
        ours = centrald_figures(build, os.path.join(root, "board"))
        ng = nginx_figures(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("centrald at rest, empty configuration (medians of 3 windows of %.0f s, 10 s after start)" % WINDOW_S)
    if ng is None:
        print("  nginx is not installed: the limits are skipped (scripts/debian-packages.txt lists it)")
        ng = {k: 0 for k in ("cpu", "wakes", "written", "rss", "threads")}
    rows = [("idle CPU, % of a core", "cpu", "%.2f"), ("wake-ups a second", "wakes", "%.0f"),
            ("storage written, kB/s", "written", "%.2f"), ("RSS, MiB", "rss", "%.1f"), ("threads", "threads", "%d")]
    print("  %-26s %12s %18s %8s" % ("figure", "centrald", "nginx master+worker", "ratio"))
    for name, key, fmt in rows:
        print("  %-26s %12s %18s %8s" % (name, fmt % ours[key], fmt % ng[key], ratio(ours[key], ng[key])))
    print("  threads by name: " + ", ".join(f"{n} x{c}" if c > 1 else n for n, c in sorted(ours["names"].items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
