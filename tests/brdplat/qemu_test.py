#!/usr/bin/env python3
"""Boots Debian's kernel under qemu (software emulation, no network) with a
busybox initramfs that loads the board module with board_id 0, 1, 2 and
without it (guest-init.sh), then checks what the kernel showed: the platform
devices and their drivers, the module parameter, the kernel log of load and
unload, and the platform data of every device byte for byte.

Exit status: 0 passed, 1 failed, 77 skipped (qemu cannot run here)."""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77

# ---- what the board module declares -----------------------------------------

IRSEND_CHANNELS = [15, 12, 13, 1, 5, 2, 11, 4, 6]
IRSEND_PERIOD_NS = 26316
IRSEND_DUTY_NS = 13158
SRC = "dev_tovaris.c"


def words(count, values):
    return b"".join(struct.pack("<I", values.get(i, 0)) for i in range(count))


def hexs(data):
    return " ".join(f"{b:02x}" for b in data)


PTR = "xx " * 7 + "xx"  # a kernel pointer: must be non-null, value not compared


def irsend_pdata(i):
    return struct.pack("<HHII8x", 0, IRSEND_CHANNELS[i], IRSEND_PERIOD_NS, IRSEND_DUTY_NS)


IRSAMPLE_PDATA = words(14, {1: 18, 5: 200, 6: 8192})
RTC_PDATA = bytes([0, 3, 0x68, 0]) + struct.pack("<I", 400000)
FAN_PDATA = words(8, {3: 146, 4: 5000})
KEY_GPIO = struct.pack("<12H", 1, 109, *([0] * 10)) + struct.pack("<12H", 2, 88, *([0] * 9), 1)
KNOB_GPIO = bytes.fromhex("002069006a00")


def pdata_lines(dev):
    """Dump lines the test driver prints for one bound device."""
    name = dev.split(".")[0]
    if name == "keypad":
        return [
            f"<6>pdata_dump: {dev} pdata {PTR} {PTR}",
            f"<6>pdata_dump: {dev} base_keys {hexs(struct.pack('<Q', 2))} {PTR} {hexs(bytes(16))}",
            f"<6>pdata_dump: {dev} base_key_gpio {hexs(KEY_GPIO)}",
            f"<6>pdata_dump: {dev} knobs {hexs(struct.pack('<Q', 1))} {PTR}",
            f"<6>pdata_dump: {dev} knob_gpio {hexs(KNOB_GPIO)}",
        ]
    data = {
        "quor,irsample": IRSAMPLE_PDATA,
        "quor,rtc": RTC_PDATA,
        "fan1": FAN_PDATA,
    }.get(name)
    if name == "quor,irsend":
        data = irsend_pdata(int(dev.split(".")[1]))
    return [f"<6>pdata_dump: {dev} pdata {hexs(data)}"]


def release_line(dev, default_level):
    name = dev.split(".")[0]
    if name == "quor,rtc":
        return f"<6>[INFO][{SRC}][platform_device_rtc_release][#]:platform_device_rtc_release"
    text = {
        "quor,irsend": "irsend device release succeed",
        "quor,irsample": "irsample device release succeed",
        "keypad": "keypad device release succeed",
        "fan1": "pwm fan device release succeed",
    }[name]
    return f"<{default_level}>{text}"


def board_devices(irsend_count):
    """Devices of a board variant in registration order."""
    return [f"quor,irsend.{i}" for i in range(irsend_count)] + [
        "quor,irsample.0",
        "quor,rtc.0",
        "keypad.0",
        "fan1.0",
    ]


def expect_valid(variant, irsend_count, default_level, taken=()):
    """Expected load and unload of a valid board_id; `taken` are device
    names another module holds already (their registration fails)."""
    devs = [d for d in board_devices(irsend_count) if d not in taken]
    load = [f"<6>[INFO][{SRC}][iot_device_init][#]:iot_device_init {variant}"]
    unload = [f"<6>[INFO][{SRC}][iot_device_exit][#]:iot_device_exit {variant}"]
    for dev in devs:
        load += [f"<6>pdata_dump: probe {dev}"] + pdata_lines(dev)
        unload += [f"<6>pdata_dump: remove {dev}", release_line(dev, default_level)]
    return load, unload


def expect_invalid(value):
    return (
        [f"<3>[ERROR][{SRC}][iot_device_init][#]:board_id {value} is invalid"],
        [f"<3>[ERROR][{SRC}][iot_device_exit][#]:board_id {value} is invalid"],
    )


# ---- guest output ------------------------------------------------------------

ANSI = re.compile(r"\x1b(\[[0-9;?]*[A-Za-z]|[A-Za-z])")
KMSG = re.compile(r"^<(\d+)>\[\s*[0-9.]+\] ?(.*)$")
OOPS = ("BUG:", "Oops", "general protection fault", "kernel BUG", "WARNING:", "Call Trace", "RIP:")


def parse(output):
    """{case: {step: {"rc", "devices", "param", "klog"}}} from the markers."""
    cases = {}
    case = step = block = None
    for raw in output.splitlines():
        line = ANSI.sub("", raw).rstrip("\r")
        at = line.find("@@")
        if at >= 0:
            marker = line[at + 2:]
            if marker.startswith("CASE "):
                case = cases.setdefault(marker[5:], {})
                step = block = None
            elif marker.startswith("STEP ") and case is not None:
                step = case.setdefault(marker[5:], {"rc": None, "devices": [], "param": [], "klog": []})
                block = None
            elif marker.startswith("RC ") and step is not None:
                step["rc"] = marker[3:].strip()
            elif marker in ("DEVICES", "PARAM", "KLOG"):
                block = marker.lower()
            elif marker in ("END", "DONE", "BOOTED"):
                block = None
            continue
        if step is not None and block is not None:
            step[block].append(line)
    return cases


def ours(klog, problems, where):
    """Kernel log lines of the board module and the test driver, as
    "<level>text" with source lines as [#] and pointer bytes masked."""
    lines = []
    for line in klog:
        m = KMSG.match(line)
        if not m:
            continue
        level, text = m.group(1), m.group(2)
        if not (text.startswith(("[INFO][", "[ERROR][", "pdata_dump: ")) or text.endswith("release succeed")):
            continue
        if text.startswith("pdata_dump: probe") and text.endswith("(own)"):
            continue
        text = re.sub(r"\]\[\d+\]:", "][#]:", text)
        text = mask_pointers(text, problems, where)
        lines.append(f"<{level}>{text}")
    return lines


POINTER_AT = {"pdata": (0, 8), "base_keys": (8,), "knobs": (8,)}


def mask_pointers(text, problems, where):
    m = re.match(r"^(pdata_dump: keypad\.\d+ (\w+) )(.*)$", text)
    if not m or m.group(2) not in POINTER_AT:
        return text
    parts = m.group(3).split(" ")
    for off in POINTER_AT[m.group(2)]:
        if off + 8 > len(parts):
            continue
        if all(p == "00" for p in parts[off:off + 8]):
            problems.append(f"{where}: null pointer at offset {off} of keypad {m.group(2)}")
        parts[off:off + 8] = ["xx"] * 8
    return m.group(1) + " ".join(parts)


def oops_lines(klog):
    return [line for line in klog if any(mark in line for mark in OOPS)]


# ---- checks --------------------------------------------------------------------

def compare(problems, where, got, want):
    if got == want:
        return
    lines = [f"{where}: differs"]
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else "(nothing)"
        w = want[i] if i < len(want) else "(nothing)"
        lines.append(f"  {'  ' if g == w else '!='} got  {g}")
        if g != w:
            lines.append(f"     want {w}")
    problems.append("\n".join(lines))


def check_case(problems, cases, name, board_id, devices_loaded, devices_left, load, unload, allow_warn_on_load=False):
    case = cases.get(name)
    if case is None or "load" not in case or "unload" not in case:
        problems.append(f"{name}: the guest did not run this case")
        return
    for step in ("load", "unload"):
        if case[step]["rc"] != "0":
            problems.append(f"{name}: {'insmod' if step == 'load' else 'rmmod'} exited with {case[step]['rc']}")
    want_loaded = sorted(f"dev {d} pdata_dump" for d in devices_loaded)
    compare(problems, f"{name}: platform devices after load", sorted(case["load"]["devices"]), want_loaded)
    want_left = sorted(f"dev {d} pdata_dump" for d in devices_left)
    compare(problems, f"{name}: platform devices after unload", sorted(case["unload"]["devices"]), want_left)

    param = case["load"]["param"]
    if len(param) != 2 or not param[0].startswith("-r-------- ") or param[1].strip() != str(board_id):
        problems.append(f"{name}: board_id parameter: want mode -r-------- and value {board_id}, got {param}")

    compare(problems, f"{name}: kernel log of load", ours(case["load"]["klog"], problems, name), load)
    compare(problems, f"{name}: kernel log of unload", ours(case["unload"]["klog"], problems, name), unload)
    for step in ("load", "unload"):
        bad = oops_lines(case[step]["klog"])
        if step == "load" and allow_warn_on_load:
            bad = [line for line in bad if "BUG" in line or "Oops" in line or "general protection" in line]
        if bad:
            problems.append(f"{name}: kernel trouble on {step}:\n  " + "\n  ".join(bad))


def check(output, default_level):
    problems = []
    cases = parse(output)
    if "@@DONE" not in output:
        problems.append("the guest did not reach its end (@@DONE missing)")

    none_load, none_unload = expect_invalid(-1)
    check_case(problems, cases, "none", -1, [], [], none_load, none_unload)
    two_load, two_unload = expect_invalid(2)
    check_case(problems, cases, "board2", 2, [], [], two_load, two_unload)

    b0_load, b0_unload = expect_valid("a0", 3, default_level)
    check_case(problems, cases, "board0", 0, board_devices(3), [], b0_load, b0_unload)
    b1_load, b1_unload = expect_valid("b0", 9, default_level)
    check_case(problems, cases, "board1", 1, board_devices(9), [], b1_load, b1_unload)

    # "fan1.0" already belongs to the test driver: the board's fan fails to
    # register, and unloading must leave that foreign device alone.
    c_load, c_unload = expect_valid("a0", 3, default_level, taken=("fan1.0",))
    check_case(problems, cases, "clash", 0, board_devices(3), ["fan1.0"], c_load, c_unload,
               allow_warn_on_load=True)
    end = cases.get("clash_end", {}).get("cleanup")
    if end is None:
        problems.append("clash_end: the guest did not run this step")
    else:
        compare(problems, "clash_end: kernel log", ours(end["klog"], problems, "clash_end"),
                ["<6>pdata_dump: remove fan1.0"])
        if end["rc"] != "0" or end["devices"] or oops_lines(end["klog"]):
            problems.append(f"clash_end: rmmod pdata_dump rc {end['rc']}, devices {end['devices']}, "
                            f"trouble {oops_lines(end['klog'])}")
    return problems


# ---- running the guest ------------------------------------------------------------

def default_loglevel(kver):
    try:
        with open(f"/boot/config-{kver}", encoding="utf-8") as f:
            for line in f:
                if line.startswith("CONFIG_MESSAGE_LOGLEVEL_DEFAULT="):
                    return int(line.split("=", 1)[1])
    except OSError:
        pass
    return 4


def build_initramfs(work, init, modules):
    root = os.path.join(work, "root")
    for d in ("bin", "proc", "sys", "dev"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy2("/bin/busybox", os.path.join(root, "bin", "busybox"))
    shutil.copy2(init, os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    shutil.copy2(os.path.join(modules, "brdplat", "brdplat.ko"), root)
    shutil.copy2(os.path.join(modules, "pdata_dump", "pdata_dump.ko"), root)
    image = os.path.join(work, "initramfs.cpio")
    names = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet"], cwd=root, input=names,
                       stdout=out, check=True)
    return image


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--modules", required=True, help="output folder of build-modules.sh")
    ap.add_argument("--init", required=True, help="the guest's /init script")
    ap.add_argument("--timeout", type=int, default=240, help="hard limit for the guest, seconds")
    args = ap.parse_args()

    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        print("SKIP: qemu-system-x86_64 is not installed, qemu cannot run here")
        return SKIP
    try:
        subprocess.run([qemu, "-version"], check=True, capture_output=True, timeout=30)
    except (OSError, subprocess.SubprocessError) as e:
        print(f"SKIP: qemu-system-x86_64 does not start here: {e}")
        return SKIP

    with open(os.path.join(args.modules, "kernel-version"), encoding="utf-8") as f:
        kver = f.read().strip()
    kernel = f"/boot/vmlinuz-{kver}"
    for need in (kernel, "/bin/busybox"):
        if not os.access(need, os.R_OK):
            print(f"FAIL: {need} is missing or unreadable (packages linux-image-amd64, busybox-static)")
            return 1
    if shutil.which("cpio") is None:
        print("FAIL: cpio is not installed")
        return 1

    with tempfile.TemporaryDirectory(prefix="brdplat_qemu_") as work:
        image = build_initramfs(work, args.init, args.modules)
        cmd = [qemu, "-accel", "tcg", "-m", "512", "-smp", "1", "-nographic", "-no-reboot", "-nic", "none",
               "-kernel", kernel, "-initrd", image,
               "-append", "console=ttyS0 loglevel=1 panic=-1 rdinit=/init"]
        print("running:", " ".join(cmd), flush=True)
        try:
            run = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=args.timeout)
        except subprocess.TimeoutExpired as e:
            out = (e.stdout or b"").decode("utf-8", "replace")
            print(f"FAIL: the guest did not power off within {args.timeout} s; its output:\n{out}")
            return 1
    output = run.stdout.decode("utf-8", "replace")
    errors = run.stderr.decode("utf-8", "replace")

    if "@@BOOTED" not in output:
        if run.returncode != 0 and "Linux version" not in output and "[    " not in output:
            print(f"SKIP: qemu cannot run a guest here (exit {run.returncode}): {errors.strip()}")
            return SKIP
        print(f"FAIL: the guest's init never ran (qemu exit {run.returncode})\n{errors}\n{output}")
        return 1

    problems = check(output, default_loglevel(kver))
    if problems:
        print("FAIL:\n" + "\n".join(problems))
        print("\n---- guest output ----\n" + ANSI.sub("", output).replace("\r", ""))
        return 1
    print(f"ok: kernel {kver}, board_id none, 0, 1, 2 and a taken device name checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
