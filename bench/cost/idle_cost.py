#!/usr/bin/env python3
"""idle_cost.py [BUILD_DIR] [--no-large] [--keep]: centrald at rest, in one run.

Lays a scratch board tree with the factory log rules, starts the simulated
device-SDK service and centrald in it and, after 10 s, measures over three
windows (medians): CPU share of a core, wake-ups a second (context switches
of all threads), bytes written to storage a second, then the RSS and thread
count. The same figures of one nginx master and worker serving nothing are
measured beside it, and the ratio printed.

Then the large configuration: a fresh tree where, through the REST API, 100
environmental sensors are bound on network links (the simulator's scripted
network devices answer their probe and poll), 500 store triggers (250 serial
data, 250 daily time points), 50 timelines and 200 threshold rules on the
sensors' readings are laid; measured the same way beside the empty
configuration of the same run, with the threads that took the CPU and the
files that were written during the windows. Before its windows count, the
large run waits until the 100 sensors are online (GET get_topological_state)
and prints how many are, and the polls a second the simulator received
(its "count" of device-control frames carrying the sensors' poll). Figures
only; nothing is asserted.
"""
import base64
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TICK = os.sysconf("SC_CLK_TCK")
WINDOW_S = 5.0

sys.path.insert(0, os.path.join(SOURCE, "tests", "common"))
from sim_control import sim_control  # noqa: E402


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


def rss_by_mapping(pid):
    """RSS in kB by mapped file (anonymous memory, stacks and heap as one row)."""
    rows, name = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and not head[0].endswith(":"):
                name = os.path.basename(head[5]) if len(head) > 5 and head[5].startswith("/") else "[anon]"
            elif head[0] == "Rss:":
                rows[name] = rows.get(name, 0) + int(head[1])
    return rows


def thread_names(pid):
    names = {}
    for name, _ in thread_cpu(pid).values():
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


# The environmental sensor's probe and data poll (cascade 0) and its answers:
# the probe's acknowledgement and eleven registers with their CRC.
SENSOR_MODEL = 0xF004FE
SENSOR_PROBE = "FE11000000012806"
SENSOR_PROBE_ANSWER = "01110200017CFC"
SENSOR_POLL = "01030000000B040D"


def crc16_modbus(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def sensor_reply():
    regs = [400, 50, 10, 12, 4500, 2450, 20, 8, 300, 0, 45]
    data = bytes([1, 3, 22]) + b"".join(r.to_bytes(2, "big") for r in regs)
    crc = crc16_modbus(data)
    return (data + bytes([crc & 0xFF, crc >> 8])).hex().upper()


def api(port, token, path, body):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/olvan/v1/centralctrl/{path}", data=body.encode(),
                                 method="POST", headers={"Authorization": "Bearer " + token,
                                                         "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=60) as r:
        return json.loads(r.read().decode() or "{}")


def large_configuration(root, port):
    """100 monitored sensors, 500 triggers, 50 timelines, 200 threshold rules."""
    with open(os.path.join(root, "userdata", "iot", "api_account.json")) as f:
        token = json.load(f)["token"]
    failed = []

    def post(path, body):
        answer = api(port, token, path, json.dumps(body))
        if answer.get("code") != 0:
            failed.append(f"{path}: {answer.get('code')}")

    for n in range(0, 100, 20):
        post("add_topological", [{"devModelid": SENSOR_MODEL, "deviceId": f"env{i}",
                                  "transferInfo": {"type": 3, "usr": "admin", "password": "pw", "cascadeId": "0",
                                                   "ip": f"10.0.{i // 200}.{i % 200 + 10}", "port": 4001}}
                                 for i in range(n, n + 20)])
    # Daily time points spread over the hours away from now, so that none is
    # due during the windows.
    hour = (time.localtime().tm_hour + 12) % 24
    today = time.strftime("%Y%m%d")
    triggers = []
    for i in range(500):
        if i % 2 == 0:
            para = {"triggerPortType": 0, "triggerPortId": 256 + i % 8,
                    "Data": base64.b64encode(f"in{i}".encode()).decode()}
        else:
            para = {"triggerPortType": 3, "triggerPortMode": 1,
                    "paraInfo": {"para1": f"{today}T{hour:02d}{i % 60:02d}{(i * 7) % 60:02d}Z+1234567",
                                 "para2": "20991231"}}
        para["eventInfo"] = {"eventIds": [{"eventId": 0}]}
        triggers.append({"triggerPara": para, "name": f"t{i}"})
    for n in range(0, 500, 100):
        post("trigger-create", triggers[n:n + 100])
    post("timeline_create", [{"cost": 60, "name": f"tl{i}", "timePoint": [
        {"time": k * 5, "eventList": [{"eventSeq": 0, "eventName": "w", "eventPara": {"type": 4, "portMode": 1}}]}
        for k in range(4)]} for i in range(50)])
    rules = [{"isEnable": 1, "triggerId": f"r{i}", "triggeringTime": 3600, "triggerName": f"r{i}",
              "logicFunc": "t1", "eventList": [],
              "thresholdInfo": [{"deviceId": f"env{i % 100}", "thresholdId": "t1", "cmdType": 0, "cmdId": i % 10,
                                 "compare": 2, "valueType": 10, "value": "100000"}]} for i in range(200)]
    post("threshold_create", {"key": "bench", "data": rules})
    return failed


NET_DEVICE_CTRL = 0x30511


def api_get(port, token, path):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/olvan/v1/centralctrl/{path}",
                                 headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(req, timeout=60) as r:
        return json.loads(r.read().decode() or "{}")


def sensors_online(root, port):
    with open(os.path.join(root, "userdata", "iot", "api_account.json")) as f:
        token = json.load(f)["token"]
    states = api_get(port, token, "get_topological_state").get("data", [])
    return sum(1 for d in states if str(d.get("deviceId", "")).startswith("env") and d.get("state") == 1)


def polls_per_second(control, seconds=5.0):
    """Device-control frames carrying the sensors' poll that the simulator received, a second."""
    def count():
        answer = sim_control(control, f"count {NET_DEVICE_CTRL} data={SENSOR_POLL}")
        return int(answer.split()[1]) if answer.startswith("ok ") else -1
    c0, t0 = count(), time.monotonic()
    time.sleep(seconds)
    c1 = count()
    return (c1 - c0) / (time.monotonic() - t0) if c0 >= 0 and c1 >= 0 else float("nan")


def thread_cpu(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue
        out[tid] = (name, (int(fields[11]) + int(fields[12])) / TICK)
    return out


def file_state(root):
    state = {}
    for d, _, files in os.walk(root):
        for name in files:
            path = os.path.join(d, name)
            try:
                st = os.stat(path)
            except FileNotFoundError:
                continue
            state[path] = (st.st_mtime_ns, st.st_size)
    return state


def watch_writes(root, seconds):
    """Files rewritten during the window: path -> (rewrites, bytes)."""
    seen = file_state(root)
    counts = {}
    t_end = time.monotonic() + seconds
    while time.monotonic() < t_end:
        time.sleep(0.1)
        now = file_state(root)
        for path, (mtime, size) in now.items():
            if seen.get(path, (None, None))[0] != mtime:
                n, b = counts.get(path, (0, 0))
                old = seen.get(path, (0, 0))[1]
                counts[path] = (n + 1, b + (size - old if path.endswith(".log") and size >= old else size))
        seen = now
    return counts


def centrald_figures(build, root, large=False):
    subprocess.check_call([os.path.join(SOURCE, "scripts", "make-board-root.sh"), root, "--factory"])
    offset = 20000 + (os.getpid() + (7 if large else 0)) % 20000
    env = dict(os.environ, BOARD_ROOT=root, BOARD_PORT_OFFSET=str(offset))
    procs = []
    sim = os.path.join(build, "bin", "sdk-sim")
    control = os.path.join(root, "tmp", "sim.ctl")
    if os.path.exists(sim):
        procs.append(subprocess.Popen([sim, "--builtin-board", "--control", control], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
        time.sleep(0.5)
    service = subprocess.Popen([os.path.join(build, "bin", "centrald")], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    procs.append(service)
    try:
        figures = {}
        if large:
            for line in (f"module net=any req={SENSOR_PROBE} reply={SENSOR_PROBE_ANSWER}",
                         f"module net=any req={SENSOR_POLL} reply={sensor_reply()}"):
                sim_control(control, line)
            log = os.path.join(root, "userdata", "log", "centrald.log")
            t_end = time.monotonic() + 30
            while time.monotonic() < t_end:
                if os.path.exists(log) and "start-up done" in open(log, errors="replace").read():
                    break
                time.sleep(0.2)
            figures["failed"] = large_configuration(root, 18102 + offset)
            sim_control(control, f"count {NET_DEVICE_CTRL} data={SENSOR_POLL}")  # starts the poll count
            t_end = time.monotonic() + 60
            while time.monotonic() < t_end and sensors_online(root, 18102 + offset) < 100:
                time.sleep(0.5)
            figures["online"] = sensors_online(root, 18102 + offset)
            figures["polls"] = polls_per_second(control)
            print("large configuration: %d of 100 sensors online, %.1f polls a second at the simulator"
                  " (0.5 s each: 200)" % (figures["online"], figures["polls"]), flush=True)
        time.sleep(10.0)
        cpu0 = thread_cpu(service.pid)
        t0 = time.monotonic()
        figures.update(sample([service.pid]))
        cpu1 = thread_cpu(service.pid)
        dt = time.monotonic() - t0
        by_name = {}
        for tid, (name, c) in cpu1.items():
            by_name[name] = by_name.get(name, 0.0) + 100.0 * (c - cpu0.get(tid, (name, 0.0))[1]) / dt
        figures["thread_cpu"] = by_name
        figures["names"] = thread_names(service.pid)
        figures["maps"] = rss_by_mapping(service.pid)
        figures["files"] = watch_writes(root, WINDOW_S) if large else {}
        return figures
    finally:
        for p in procs:
            os.killpg(p.pid, signal.SIGTERM)
        for p in procs:
            p.wait()


def ratio(a, b):
    return "n/a" if b == 0 else f"{a / b:.2f}x"


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = os.path.abspath(args[0] if args else os.path.join(SOURCE, "build", "release"))
    if not os.path.exists(os.path.join(build, "bin", "centrald")):
        print(f"idle_cost: no centrald in {build}/bin: skipped")
        return 0
    root = tempfile.mkdtemp(prefix="cc-idle-")
    try:
        ours = centrald_figures(build, os.path.join(root, "board"))
        ng = nginx_figures(root)
        big = None if "--no-large" in sys.argv else centrald_figures(build, os.path.join(root, "large"), True)
    finally:
        if "--keep" in sys.argv:
            print(f"scratch trees kept in {root}")
        else:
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
    top = sorted(ours["maps"].items(), key=lambda kv: -kv[1])[:12]
    print("  RSS by mapping, kB: " + ", ".join(f"{n} {k}" for n, k in top))
    if big is None:
        return 0
    print("\ncentrald at rest, 100 monitored sensors, 500 triggers, 50 timelines, 200 rules (same run)")
    if big["failed"]:
        print("  requests refused: " + "; ".join(big["failed"]))
    print("  %-26s %12s %18s %8s" % ("figure", "large", "empty (limit)", "ratio"))
    for name, key, fmt in rows:
        print("  %-26s %12s %18s %8s" % (name, fmt % big[key], fmt % ours[key], ratio(big[key], ours[key])))
    print("  %d of 100 sensors online, %.1f polls a second at the simulator, before the windows"
          % (big["online"], big["polls"]))
    print("  goals: idle CPU <= 3 %%, storage written <= 10 kB/s: %.2f %%, %.2f kB/s" % (big["cpu"], big["written"]))
    print("  Summary: idle CPU, large configuration %.2f %% of a core   limit (empty configuration) %.2f %%"
          "   ratio %s  goal <= 3 %%" % (big["cpu"], ours["cpu"], ratio(big["cpu"], ours["cpu"])))
    print("  load average at the end: " + " ".join(open("/proc/loadavg").read().split()[:3]))
    top = sorted(big["thread_cpu"].items(), key=lambda kv: -kv[1])[:8]
    print("  CPU by thread (% of a core): " + ", ".join(f"{n} {c:.2f}" for n, c in top if c > 0.005))
    files = sorted(big["files"].items(), key=lambda kv: -kv[1][1])
    print("  files written during a %.0f s window (rewrites, kB/s):" % WINDOW_S)
    for path, (n, b) in files[:10]:
        print("    %-60s %4d %8.2f" % (os.path.relpath(path, os.path.join(root, "large")), n, b / 1024.0 / WINDOW_S))
    if not files:
        print("    none")
    return 0


if __name__ == "__main__":
    sys.exit(main())
