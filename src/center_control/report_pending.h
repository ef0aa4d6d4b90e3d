// Logs that a report arrived for a handler that is not available yet.
#pragma once

#include <cstdint>

#include "sdk_log.h"

#define REPORT_NOT_AVAILABLE(tag, n_len) \
    LOG_DEBUG(tag, "report not handled in this build, %u bytes", static_cast<unsigned>(n_len))
