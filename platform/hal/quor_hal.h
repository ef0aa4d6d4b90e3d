// The board HAL as this machine sees it: partition copies between the A/B
// slots. The board's own library is not here; this stand-in does no copy, it
// records every call and answers what the scenario file says.
//
// Scenario file (board path BP_HAL_SCENARIO), one rule a line:
//     <function> <partition> <result>
// e.g. "quor_partition_backup_withdelay boot -5". A call without a rule
// succeeds with 0. Each call is appended to BP_HAL_CALLS as
//     <function> <partition> <delay>
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies partition p_partition ("boot", "system") of the running slot over
// the other slot after n_delay. 0 or more on success, negative on failure.
int32_t quor_partition_backup_withdelay(const char *p_partition, int32_t n_delay);

#ifdef __cplusplus
}
#endif
