#!/usr/bin/env bash
# Installs what is missing, builds the release build, lays out a scratch
# board tree and starts the simulated device-SDK service and centrald in it.
# Ctrl-C stops both.
#
# BOARD_PORT_OFFSET=N moves every port up by N; the offset in use is written
# to the tree's file "port-offset" for the other terminals to read back.
# Before it builds or starts anything it checks that every port the service
# listens on is free, and names the first taken one in a single line.
# BOARD_ROOT places the tree elsewhere than scratch/board. CENTRALD_BIN and
# SDK_SIM_BIN, both set, run builds of your own instead of building one.
#
# The tree is laid anew at every start, but run.sh removes only a tree it laid
# out itself (it holds the mark file below) and that no running ./run.sh uses;
# any other existing folder is refused in one line, before anything is built
# or started. A tree in use is one whose lock file ROOT.lock, beside the tree,
# is locked: run.sh takes that lock before it looks at the tree and holds it
# from then on, and the programs it starts inherit it, so that of two starts
# at once exactly one lays the tree out, and the tree stays in use while
# run.sh or any program it started runs. The lay-out never removes the lock
# file; the refusal names the processes that hold it.
set -euo pipefail
cd "$(dirname "$0")"
root=${BOARD_ROOT:-$PWD/scratch/board}
mark_name=.laid-out-by-run.sh
lock=${root%/}.lock
if ! { mkdir -p -- "$(dirname -- "$lock")" && exec 9>>"$lock"; } 2>/dev/null; then
  echo "run.sh: the lock file $lock beside the board tree $root cannot be created; give a BOARD_ROOT in a folder you may write to" >&2
  exit 1
fi
in_use=
flock -n 9 || in_use=1
foreign=
if [ -z "$in_use" ] && [ ! -f "$root/$mark_name" ] && [ -e "$root" ] &&
   { [ ! -d "$root" ] || [ -n "$(ls -A "$root")" ]; }; then
  foreign=1
fi
# A folder for a second instance: the first of ROOT-2, ROOT-3, ... that does
# not exist yet, quoted for the shell.
new_root=NEW_FOLDER
for n in $(seq 2 99); do
  [ -e "${root%/}-$n" ] || { new_root=$(printf '%q' "${root%/}-$n"); break; }
done

# The processes other than this run.sh that have the lock file open, as
# "PID NAME, ...": a running ./run.sh and the programs it started, or the
# programs left running by one that was killed.
lock_holders() {
  python3 - "$lock" "$$" "$BASHPID" 9>&- <<'PY'
import os, sys

lock, *mine = sys.argv[1:]
want = os.stat(lock)
mine = set(mine) | {str(os.getpid()), str(os.getppid())}


def opens_lock(pid):
    try:
        fds = os.listdir("/proc/%s/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            st = os.stat("/proc/%s/fd/%s" % (pid, fd))
        except OSError:
            continue
        if (st.st_dev, st.st_ino) == (want.st_dev, want.st_ino):
            return True
    return False


def name(pid):
    """The program's name; for a script run by its interpreter, the script's."""
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            args = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return "?"
    if not args:
        return "?"
    words = [os.path.basename(a) for a in args[:2]]
    if len(words) == 2 and words[0] in ("bash", "sh", "env") and not args[1].startswith("-"):
        return words[1]
    return words[0]


pids = sorted((p for p in os.listdir("/proc") if p.isdigit() and p not in mine), key=int)
print(", ".join("%s %s" % (p, name(p)) for p in pids if opens_lock(p)))
PY
}
holders=
[ -z "$in_use" ] || holders=$(lock_holders)
if [ -n "$holders" ]; then
  in_use_text="in use by a running ./run.sh or the programs it started (processes $holders hold its lock $lock: end them to free it)"
else
  in_use_text="in use by a running ./run.sh (its lock $lock is held)"
fi
centrald=${CENTRALD_BIN:-}
sdk_sim=${SDK_SIM_BIN:-}
build_here=
if [ -z "$centrald" ] || [ -z "$sdk_sim" ]; then
  build_here=1
  ./scripts/install-deps.sh 9>&-
fi

# The ports the service listens on, by their names in src/board/board_paths.h
# (their numbers live there); the simulator listens on a unix socket in the
# board tree only.
listen_ports=(tcp:PORT_HTTP_API tcp:PORT_WS_REPORT tcp:PORT_QUOR_TCP
  udp:PORT_QUOR_UDP udp:PORT_SNMP udp:PORT_BACKUP_HEARTBEAT udp:PORT_BACKUP_SYNC)

# Exits with one line on standard error when a port is taken (a bind fails
# with "address in use") or the offset is unusable. A port that only root may
# bind is left to the service, whose log says so.
ports_check() {
  python3 - "${BOARD_PORT_OFFSET:-0}" "${in_use:+$root}" "$in_use_text" "$new_root" src/board/board_paths.h \
    "${listen_ports[@]}" 9>&- <<'PY'
import errno, re, socket, sys

offset_text, busy_root, in_use_text, new_root, header = sys.argv[1:6]
uses = [u.split(":") for u in sys.argv[6:]]
with open(header, encoding="utf-8") as f:
    numbers = {name: int(num) for name, num in re.findall(r"^\s*(PORT_\w+)\s*=\s*(\d+)", f.read(), re.M)}


def fail(text):
    print("run.sh: " + text, file=sys.stderr)
    sys.exit(1)


missing = [name for _, name in uses if name not in numbers]
if missing:
    fail("no port %s in %s" % (" ".join(missing), header))
ports = [(kind, name, numbers[name]) for kind, name in uses]


def bind_error(family, kind, port):
    """The errno of binding the port on every address of the family (0: bound)."""
    try:
        s = socket.socket(family, kind)
    except OSError as e:
        return e.errno
    try:
        if family == socket.AF_INET6:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        # TCP as the service binds (closing connections of an earlier run do
        # not count); UDP strict, so that a socket sharing the port counts too.
        if kind == socket.SOCK_STREAM:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", port))
        return 0
    except OSError as e:
        return e.errno
    finally:
        s.close()


def taken(kind, port):
    """Whether another socket holds the port: IPv6 taking IPv4 too, or IPv4 alone without IPv6."""
    err = bind_error(socket.AF_INET6, kind, port)
    if err not in (0, errno.EADDRINUSE, errno.EACCES):
        err = bind_error(socket.AF_INET, kind, port)
    return err == errno.EADDRINUSE


kinds = {"tcp": socket.SOCK_STREAM, "udp": socket.SOCK_DGRAM}
if not re.fullmatch(r"[0-9]{1,5}", offset_text) or max(p for _, _, p in ports) + int(offset_text) > 65535:
    fail("BOARD_PORT_OFFSET=%s does not move every port to one from 1 to 65535; give a whole number from 0 to %d"
         % (offset_text, 65535 - max(p for _, _, p in ports)))
offset = int(offset_text)
for kind, name, base in ports:
    if not taken(kinds[kind], base + offset):
        continue
    # An offset (in thousands, every port below the ephemeral range) at which all are free.
    free = next((n for n in range(1000, 14001, 1000)
                 if n != offset and not any(taken(kinds[k], b + n) for k, _, b in ports)), None)
    hint = ("BOARD_PORT_OFFSET=%d ./run.sh moves every port by %d (all free there now)" % (free, free)
            if free is not None else "BOARD_PORT_OFFSET=N ./run.sh moves every port by N")
    if busy_root:
        hint = "BOARD_ROOT=%s %s, in a new folder: the board tree %s is %s" % (new_root, hint, busy_root, in_use_text)
    fail("%s port %d (%s %d + BOARD_PORT_OFFSET %d) is taken by another program; %s"
         % (kind.upper(), base + offset, name, base, offset, hint))
PY
}
ports_check || exit 1

second="BOARD_ROOT=$new_root BOARD_PORT_OFFSET=N ./run.sh places a second instance in a new folder (N: an offset whose ports are free)"
if [ -n "$in_use" ]; then
  echo "run.sh: the board tree $root (BOARD_PORT_OFFSET $(cat "$root/port-offset" 2>/dev/null || echo '?')) is $in_use_text and stays as it is; $second" >&2
  exit 1
fi
if [ -n "$foreign" ]; then
  echo "run.sh: $root exists and was not laid out by ./run.sh (no $mark_name in it), so it is not removed; $second" >&2
  exit 1
fi

if [ -n "$build_here" ]; then
  build=build/release
  # The build's programs do not hold the tree's lock.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCC_TESTS=OFF 9>&-
  cmake --build "$build" -j "$(nproc)" --target centrald $( [ -f tools/sdk-sim/CMakeLists.txt ] && echo sdk-sim ) 9>&-
  centrald=$build/bin/centrald
  sdk_sim=$build/bin/sdk-sim
fi

export BOARD_ROOT=$root
export BOARD_PORT_OFFSET=${BOARD_PORT_OFFSET:-0}
# A tree of an instance that no longer runs (or none): laid fresh. The lock
# taken above is held from here on: the lock descriptor is inherited by the
# programs started below, so the tree counts as in use while any of them runs.
rm -rf "$root"
# The board's own log rules: INFO and above, no frame dumps.
./scripts/make-board-root.sh "$root" --factory 9>&-
echo "$BOARD_PORT_OFFSET" > "$root/port-offset"
echo "laid out by ./run.sh; removed and laid anew by its next start when no ./run.sh holds $lock" > "$root/$mark_name"
log=$root/userdata/log/centrald.log
web_log=$root/tmp/web-access.log

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

if [ -x "$sdk_sim" ]; then
  # The scripted devices behind the ports: those docs/first-steps.md drives.
  # Its log holds each frame to a serial port or a network link and the
  # device's reply, one line each as it happens.
  "$sdk_sim" --builtin-board --scenario tools/sdk-sim/run.scenario --log-frames > "$root/tmp/sdk-sim.log" 2>&1 &
  pids+=($!)
else
  echo "note: no simulated device-SDK service in this build"
fi

# The web server's access lines (one per request and connection) go to their
# own file, not to this terminal.
"$centrald" > "$web_log" &
pids+=($!)

# Ready once the service has loaded its stores: about six seconds, five of
# them the cloud link's bind query, tried five times a second apart while no
# cloud answers.
for _ in $(seq 600); do
  grep -qs "start-up done" "$log" 9>&- && break
  kill -0 "${pids[-1]}" 2>/dev/null || { echo "centrald ended; see $log" >&2; exit 1; }
  sleep 0.1 9>&-
done

http=$((18102 + BOARD_PORT_OFFSET))
ws=$((18103 + BOARD_PORT_OFFSET))
cat <<MSG
centrald is ready in the scratch board tree $root
  REST API:        http://127.0.0.1:$http/olvan/v1/
  WebSocket push:  ws://127.0.0.1:$ws/
  port offset:     $BOARD_PORT_OFFSET (also in $root/port-offset)
  log:             $log
  access lines:    $web_log
  device SDK sim:  $root/tmp/sdk-sim.log (frames to the devices and their replies)
Log in (factory account) and send the token it answers with every request:
  curl -s -X POST http://127.0.0.1:$http/olvan/v1/system/auth/login -d '{"username":"admin","password":"T2xtZWd4"}'
  curl -s -H "Authorization: Bearer TOKEN" http://127.0.0.1:$http/olvan/v1/node/list
  WebSocket clients add ?token=TOKEN to the URL (or send the same header)
docs/first-steps.md walks through the rest. Press Ctrl-C to stop.
MSG
wait -n "${pids[@]}" || true
