#!/usr/bin/env bash
# tsan.sh SOURCE_DIR BUILD_DIR: builds the order engine's test programs with
# ThreadSanitizer and runs each whole suite in one process. A data race or a
# lock-order inversion fails the run.
set -euo pipefail
src=$1
build=$2
flags=-fsanitize=thread
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCC_SANITIZE=OFF -DCC_TESTS=ON -DCC_TSAN_INNER=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
programs=(order_unit_test order_pipeline_test driver_cases_test order_bind_test order_state_test
  virtual_device_unit_test controller_monitor_test audio_monitor_test building_monitor_test hook_monitor_test
  splice_monitor_test)
cmake --build "$build" --target "${programs[@]}" -j "${TSAN_BUILD_JOBS:-4}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66 ${TSAN_OPTIONS:-}"
# The sanitizer's shadow memory wants a fixed address layout.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
for program in "${programs[@]}"; do
  echo "== $program"
  "${run[@]}" "$build/bin/$program" --gtest_brief=1
done
