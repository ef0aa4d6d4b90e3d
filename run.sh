#!/usr/bin/env bash
# Installs what is missing, builds the release build, lays out a scratch
# board tree and starts the simulated device-SDK service and centrald in it.
# Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCC_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target centrald $( [ -f tools/sdk-sim/CMakeLists.txt ] && echo sdk-sim )

root=${BOARD_ROOT:-$PWD/scratch/board}
export BOARD_ROOT=$root
export BOARD_PORT_OFFSET=${BOARD_PORT_OFFSET:-0}
rm -rf "$root"
./scripts/make-board-root.sh "$root"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

if [ -x "$build/bin/sdk-sim" ]; then
  # The scripted devices behind the ports: those docs/first-steps.md drives.
  "$build/bin/sdk-sim" --builtin-board --scenario tools/sdk-sim/run.scenario &
  pids+=($!)
else
  echo "note: no simulated device-SDK service in this build"
fi

"$build/bin/centrald" &
pids+=($!)

http=$((18102 + BOARD_PORT_OFFSET))
ws=$((18103 + BOARD_PORT_OFFSET))
cat <<MSG
centrald is running in the scratch board tree $root
  REST API:        http://127.0.0.1:$http/olvan/v1/
  WebSocket push:  ws://127.0.0.1:$ws/
  log:             $root/userdata/log/centrald.log
Log in (factory account) and send the token it answers with every request:
  curl -s -X POST http://127.0.0.1:$http/olvan/v1/system/auth/login -d '{"username":"admin","password":"T2xtZWd4"}'
  curl -s -H "Authorization: Bearer <token>" http://127.0.0.1:$http/olvan/v1/node/list
  WebSocket clients add ?token=<token> to the URL (or send the same header)
Press Ctrl-C to stop.
MSG
wait -n "${pids[@]}" || true
