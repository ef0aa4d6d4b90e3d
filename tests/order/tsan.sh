#!/usr/bin/env bash
# tsan.sh SOURCE_DIR BUILD_DIR: the order engine's test programs under
# ThreadSanitizer (tests/common/tsan_run.sh), each whole suite in one process.
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../common/tsan_run.sh" "$1" "$2" "" "" \
  order_unit_test order_pipeline_test driver_cases_test order_bind_test order_state_test \
  virtual_device_unit_test controller_monitor_test audio_monitor_test building_monitor_test hook_monitor_test \
  splice_monitor_test
