#!/usr/bin/env bash
# Installs what is missing, builds the release build, lays out a scratch
# board tree and starts the simulated device-SDK service and centrald in it.
# Ctrl-C stops both.
#
# BOARD_PORT_OFFSET=N moves every port up by N; the offset in use is written
# to the tree's file "port-offset" for the other terminals to read back.
# BOARD_ROOT places the tree elsewhere than scratch/board. CENTRALD_BIN and
# SDK_SIM_BIN, both set, run builds of your own instead of building one.
set -euo pipefail
cd "$(dirname "$0")"
centrald=${CENTRALD_BIN:-}
sdk_sim=${SDK_SIM_BIN:-}
if [ -z "$centrald" ] || [ -z "$sdk_sim" ]; then
  ./scripts/install-deps.sh
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCC_TESTS=OFF
  cmake --build "$build" -j "$(nproc)" --target centrald $( [ -f tools/sdk-sim/CMakeLists.txt ] && echo sdk-sim )
  centrald=$build/bin/centrald
  sdk_sim=$build/bin/sdk-sim
fi

root=${BOARD_ROOT:-$PWD/scratch/board}
export BOARD_ROOT=$root
export BOARD_PORT_OFFSET=${BOARD_PORT_OFFSET:-0}
rm -rf "$root"
# The board's own log rules: INFO and above, no frame dumps.
./scripts/make-board-root.sh "$root" --factory
echo "$BOARD_PORT_OFFSET" > "$root/port-offset"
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
  "$sdk_sim" --builtin-board --scenario tools/sdk-sim/run.scenario > "$root/tmp/sdk-sim.log" 2>&1 &
  pids+=($!)
else
  echo "note: no simulated device-SDK service in this build"
fi

# The web server's access lines (one per request and connection) go to their
# own file, not to this terminal.
"$centrald" > "$web_log" &
pids+=($!)

# Ready once the service has loaded its stores (about a second).
for _ in $(seq 600); do
  grep -qs "start-up done" "$log" && break
  kill -0 "${pids[-1]}" 2>/dev/null || { echo "centrald ended; see $log" >&2; exit 1; }
  sleep 0.1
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
  device SDK sim:  $root/tmp/sdk-sim.log
Log in (factory account) and send the token it answers with every request:
  curl -s -X POST http://127.0.0.1:$http/olvan/v1/system/auth/login -d '{"username":"admin","password":"T2xtZWd4"}'
  curl -s -H "Authorization: Bearer TOKEN" http://127.0.0.1:$http/olvan/v1/node/list
  WebSocket clients add ?token=TOKEN to the URL (or send the same header)
docs/first-steps.md walks through the rest. Press Ctrl-C to stop.
MSG
wait -n "${pids[@]}" || true
