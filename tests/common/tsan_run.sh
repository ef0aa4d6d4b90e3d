#!/usr/bin/env bash
# tsan_run.sh SOURCE_DIR BUILD_DIR SUPPRESSIONS EXTRA_TARGETS PROGRAM...:
# builds the test programs (and the extra targets, blank-separated, "" for
# none) with ThreadSanitizer and runs each whole suite in one process.
# SUPPRESSIONS names a suppressions file, or is "". A data race or a
# lock-order inversion fails the run.
set -euo pipefail
src=$1
build=$2
supp=$3
extra=$4
shift 4
flags=-fsanitize=thread
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCC_SANITIZE=OFF -DCC_TESTS=ON -DCC_TSAN_INNER=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
# shellcheck disable=SC2086  # the extra targets are blank-separated names
cmake --build "$build" --target "$@" $extra -j "${TSAN_BUILD_JOBS:-4}"
options="halt_on_error=1 second_deadlock_stack=1 exitcode=66"
if [ -n "$supp" ]; then
  options="$options suppressions=$supp"
fi
export TSAN_OPTIONS="$options ${TSAN_OPTIONS:-}"
# The sanitizer's shadow memory wants a fixed address layout.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
for program in "$@"; do
  echo "== $program"
  "${run[@]}" "$build/bin/$program" --gtest_brief=1
done
