// Helpers shared by the node tests in this process and over the wire: the
// simulated device-SDK service started the node's way (built-in board, its
// output in the board root), device-description variants and hex text. The
// simulator client, child processes and waits come from test_harness.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service_harness.h"
#include "sim_harness.h"

// One request the simulator received (n_us, n_tag and str_msg are the ones
// the node tests read).
typedef sim_record_stru_t node_request_stru_t;

// Bytes as lower-case hex text (the simulator's data= form).
std::string node_hex(const std::string &str_bytes);

// Starts sdk-sim with the built-in board under the board root, and the
// further options given (e.g. "--log-frames"); the pid, once its control
// socket answers (-1 when it does not). Its output goes to tmp/sim.out.
pid_t sim_start(const std::string &str_root, const std::string &str_scenario, const std::string &str_control,
                const std::string &str_record, const std::vector<std::string> &arr_extra = {});
// In a child just forked: it ends when the test process ends, and writes its
// output to the file instead of the test runner's pipes.
void child_detach_output(const std::string &str_path);

// Writes a device description whose mix-card slots are the given ones.
void write_mix_slots(const std::string &str_root, const std::vector<uint32_t> &arr_slots);
