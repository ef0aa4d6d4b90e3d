#!/usr/bin/env bash
# tsan.sh SOURCE_DIR BUILD_DIR: the pairing's race tests under
# ThreadSanitizer (tests/common/tsan_run.sh).
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../common/tsan_run.sh" "$1" "$2" "" "" pairing_race_test
