#!/usr/bin/env bash
# tsan.sh SOURCE_DIR BUILD_DIR: the trigger race test under ThreadSanitizer
# (tests/common/tsan_run.sh), with this folder's suppressions.
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../common/tsan_run.sh" "$1" "$2" "$here/tsan.supp" "sdk-sim" trigger_race_test
