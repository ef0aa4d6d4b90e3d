#!/usr/bin/env bash
# tsan.sh SOURCE_DIR BUILD_DIR: the rules' in-process suite under
# ThreadSanitizer (tests/common/tsan_run.sh), in the order engine's
# ThreadSanitizer tree (same flags, so what tests/order/tsan.sh built there
# is reused).
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../common/tsan_run.sh" "$1" "$2" "" "" rules_unit_test rules_lists_test rules_trigger_input_test
