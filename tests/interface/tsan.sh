#!/usr/bin/env bash
# tsan.sh SOURCE_DIR BUILD_DIR: the interface and infrared race tests under
# ThreadSanitizer (tests/common/tsan_run.sh), with this folder's suppressions.
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../common/tsan_run.sh" "$1" "$2" "$here/tsan.supp" "sdk-sim" \
  interface_race_test interface_ir_race_test ir_race_test
