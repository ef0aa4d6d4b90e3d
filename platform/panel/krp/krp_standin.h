// What the framework library offers its own plug-ins (not part of the
// program-facing interface in krp_api.h).
#pragma once

#include <string>

namespace krp_standin {

// Appends one line to the framework's record of registrations and messages.
void record(const std::string &str_line);
// Starts the framework from its configuration file (the receivers it names).
bool start_framework(const char *p_config_file);
void stop_framework();

}  // namespace krp_standin
