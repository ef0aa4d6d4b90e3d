// The node's NTP task (Device::auto_ntp_time runs it for good).
#pragma once

#include <chrono>
#include <cstdint>

// The NTP task: an update at once, then one every sixth wake-up; it wakes
// every t_wake. n_wakes < 0: forever (the service's task); otherwise it
// returns after that many wake-ups.
void ntp_task_run(std::chrono::milliseconds t_wake, int32_t n_wakes);
// Wake-up period of the service's NTP task (10 minutes: an update an hour).
constexpr std::chrono::milliseconds NTP_TASK_WAKE{600000};
