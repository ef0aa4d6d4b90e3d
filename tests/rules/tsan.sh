#!/usr/bin/env bash
# tsan.sh SOURCE_DIR BUILD_DIR: the rules' in-process suite under
# ThreadSanitizer, in the order engine's ThreadSanitizer tree (same flags,
# so what tests/order/tsan.sh built there is reused). A data race or a
# lock-order inversion fails the run.
set -euo pipefail
src=$1
build=$2
flags=-fsanitize=thread
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCC_SANITIZE=OFF -DCC_TESTS=ON -DCC_TSAN_INNER=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >"$build.rules-configure.log" 2>&1 ||
  { cat "$build.rules-configure.log"; exit 1; }
cmake --build "$build" --target rules_unit_test rules_lists_test rules_trigger_input_test -j "${TSAN_BUILD_JOBS:-4}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66 ${TSAN_OPTIONS:-}"
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
"${run[@]}" "$build/bin/rules_unit_test" --gtest_brief=1
"${run[@]}" "$build/bin/rules_lists_test" --gtest_brief=1
"${run[@]}" "$build/bin/rules_trigger_input_test" --gtest_brief=1
