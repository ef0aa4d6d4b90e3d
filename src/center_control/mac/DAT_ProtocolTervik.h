// System variables (through the board's variable tool) and the layer-2
// discovery protocol task.
#pragma once

#include <cstdint>

constexpr int32_t SYS_ENV_VALUE_MAX = 254;  // buffer size callers hand to get_sys_env

// Reads variable p_key into p_out (at least 254 bytes); 0, or -81.
int get_sys_env(const char *p_key, char *p_out);
// Stores variable p_key; 0 once the tool has run, -81 when it cannot start.
int set_sys_env(const char *p_key, const char *p_value);
// Cuts the text at its last line feed, then at its last carriage return.
char *chomp(char *p_text);

// Layer-2 discovery and configuration protocol on eth0, for the life of
// the process (runs on a worker of the main pool).
void *Mac_Connect_task(void *p_arg);
